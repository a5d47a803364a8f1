// Bodies nobody wants (redirects', failing answers') against a scripted server that would send a gigabyte or more:
// how much of them the client reads, and that a cancel ends such a body that never stops (not the file's own,
// which a download under way finishes).
#include "tests/support/download_buffer.h"
#include "tests/support/http_script_server.h"
#include "update/client/http_client.h"
#include "update/net/open_connection.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// One gibibyte, 1073741824 bytes: the same figure the scripts announce in their Content-Length
// fields, and the amount each Fill sends after a head.
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// Counts every byte the client reads from its connections.
class CountingStream : public ByteStream {
public:
    // Holds a reference to the caller's counter, which must outlive every stream made with it.
    // Below, `read` is declared before the client that owns the streams.
    CountingStream(std::unique_ptr<ByteStream> stream, std::uint64_t& read) : stream_(std::move(stream)), read_(read) {}
    void WriteAll(std::string_view bytes) override { stream_->WriteAll(bytes); }
    // Adds whatever the inner stream returned, so a zero-byte read at the end of a connection adds
    // nothing.
    std::size_t ReadSome(char* buffer, std::size_t size) override {
        const std::size_t count = stream_->ReadSome(buffer, size);
        read_ += count;
        return count;
    }

private:
    std::unique_ptr<ByteStream> stream_;
    std::uint64_t& read_;
};

// A head with no body: each field in `fields` must already end in CRLF, and the blank line that
// ends the head is added here.
std::string Head(const std::string& statusLine, const std::string& fields) {
    return statusLine + "\r\n" + fields + "\r\n";
}

// A complete 200 answer whose Content-Length is counted from the body, so the client can keep the
// connection afterwards.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DiscardedBody, IsReadOnlyWhenShortAndACancelEndsAnyBody) {
    const struct {
        const char* name;
        std::vector<ServerExchange> script;
        bool post;
        // The byte count behind the cancel check comes from the progress handler, so only body
        // bytes the client reports count towards it.
        std::uint64_t cancelAfter; // the cancel check says yes once this much of a body has come; 0: never
        const char* outcome;
        // How many connections the server accepted during the case.
        int connections;
    } cases[] = {
        {"404 with a gigabyte",
         {{{Send(Head("HTTP/1.1 404 Not Found", "Content-Length: 1073741824\r\n")), Fill(kGiB)}}},
         false,
         0,
         "failingStatus 404",
         1},
        {"302 with a gigabyte, then the file",
         {{{Send(Head("HTTP/1.1 302 Found", "Location: /file\r\nContent-Length: 1073741824\r\n")), Fill(kGiB)}},
          Answer(Ok("file"))},
         false,
         0,
         "file",
         2},
        {"307 on the query with a gigabyte",
         {{{Send(Head("HTTP/1.1 307 Moved", "Location: /q2\r\nContent-Length: 1073741824\r\n")), Fill(kGiB)}},
          Answer(Ok("answer"))},
         true,
         0,
         "answer",
         2},
        {"404 with a chunk without end",
         {{{Send(Head("HTTP/1.1 404 Not Found", "Transfer-Encoding: chunked\r\n") + "7fffffff\r\n"), Fill(kGiB)}}},
         false,
         0,
         "failingStatus 404",
         1},
        {"404 until close",
         {{{Send(Head("HTTP/1.0 404 Not Found", "")), Fill(kGiB)}}},
         false,
         0,
         "failingStatus 404",
         1},
        {"short redirect keeps its connection",
         {Answer(Head("HTTP/1.1 302 Found", "Location: /file\r\nContent-Length: 5\r\n") + "moved"), Answer(Ok("file"))},
         false,
         0,
         "file",
         1},
        {"a file under way is finished despite the cancel",
         {{{Send(Head("HTTP/1.1 200 OK", "Content-Length: 1000000\r\n")), Fill(1000000)}}},
         false,
         1,
         "1000000 bytes",
         1},
        {"cancelled 404 with 2^40 bytes, short of the bound",
         {{{Send(Head("HTTP/1.1 404 Not Found", "Transfer-Encoding: chunked\r\n") + "7fffffff\r\n"),
            Fill(std::uint64_t(1) << 40)}}},
         false,
         1,
         "cancelled",
         1},
    };
    // The table of bytes read is only printed, for reading by eye; the checks below do not depend
    // on it.
    std::printf("%-52s %12s\n", "case", "bytes read");
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        std::uint64_t read = 0;
        // Every connection the client opens, including those it opens after a redirect, is wrapped
        // in a CountingStream that adds into the one `read` counter for the case.
        HttpClientSettings settings{
            10s, "ua",
            [&read](const std::string& host, std::uint16_t port, bool tls, const WaitPolicy& policy,
                    const std::shared_ptr<TlsSessionCache>& sessions) -> std::unique_ptr<ByteStream> {
                return std::make_unique<CountingStream>(OpenConnection(host, port, tls, policy, sessions), read);
            }};
        HttpClient client(settings);
        std::int64_t bodyRead = 0;
        // The cancel check reads the last progress figure. With cancelAfter 1, it says yes once
        // the first body byte has been reported.
        client.SetProgressHandler([&bodyRead](std::int64_t proceed, std::int64_t) { bodyRead = proceed; });
        client.SetCancelCheck(
            [&] { return c.cancelAfter != 0 && bodyRead >= static_cast<std::int64_t>(c.cancelAfter); });
        // Turns each way a request can end into one string. A body over 100 bytes is shown by its
        // size only, as in "1000000 bytes".
        auto attempt = [&]() -> std::string {
            try {
                if (c.post)
                    return client.Post(server.Url("/q"), "mac=1");
                DownloadBuffer buffer;
                client.Get(server.Url("/a"), buffer);
                const std::string content = buffer.Content();
                return content.size() > 100 ? std::to_string(content.size()) + " bytes" : content;
            } catch (const HttpError& e) {
                return (e.failure() == HttpFailure::failingStatus ? "failingStatus " : "other ") +
                       std::to_string(e.status());
            } catch (const RequestCancelled&) {
                return "cancelled";
            } catch (const NetworkError& e) {
                return std::string("NetworkError ") + e.what();
            }
        };
        // A second attempt is made only when scripted exchanges are left unused and the first did
        // not cancel. Its result is appended after ", ", and no expected outcome contains that, so
        // every case must use up its whole script in one attempt.
        std::string outcome = attempt();
        if (server.Requests().size() < c.script.size() && outcome != "cancelled")
            outcome += ", " + attempt();
        std::printf("%-52s %12llu\n", c.name, static_cast<unsigned long long>(read));
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // A long discarded body costs its connection: the 302 with a gigabyte needs a second one
        // for the file, while the 5-byte redirect body is read and its connection used again.
        EXPECT_EQ(server.Connections(), c.connections) << c.name;
        // A body is left once it is past the bound; what came with the last read beyond it is all that is read.
        if (outcome.find(" bytes") == std::string::npos) {
            // Checked for every outcome except the 1000000-byte file, whose body is wanted. The
            // 4096 leaves room for heads and chunk lines; cancelAfter adds the part a cancelled
            // case may read before its check says yes.
            EXPECT_LE(read, static_cast<std::uint64_t>(HttpConnection::kMaxDiscardedBody + HttpConnection::kReadBytes +
                                                       c.cancelAfter + 4096))
                << c.name;
        }
    }
}

} // namespace
