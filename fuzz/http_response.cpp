// The HTTP client's reading of answers, as the update query and the downloads use it: status lines and heads,
// interim answers, framing (chunked, Content-Length, until close), gzip and deflate, redirects through their
// Location and the cookies they set. The server is a fake connection that serves the fuzzer's bytes in reads of
// varying sizes; every redirect's new connection reads on from where the last one stopped. Every input must end in
// an answer, an HttpError or the fake connection's reset, and the same one however the bytes were cut into reads:
// any other exception that escapes is a fault, as is any crash.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "update/client/http_client.h"
#include "update/manifest/answer_lines.h"
#include "update/sink/download_sink.h"

namespace {

// Reads of one byte, of a few, up to whole answers at once; 0 reads whatever is asked for.
constexpr std::array<std::uint32_t, 8> kLongestReads{1, 2, 3, 8, 17, 64, 512, 65536};
constexpr std::uint32_t kWholeReads = 0;

// The server's side: the answer bytes left, and how the next read is cut.
struct Script {
    std::string_view bytes;
    std::uint32_t state;
    std::uint32_t longestRead;
    bool resetAtEnd; // the connection ends in a reset rather than a close
    int connections = 0;

    std::size_t NextReadSize() {
        if (longestRead == kWholeReads)
            return SIZE_MAX;
        state ^= state << 13; // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % longestRead;
    }
};

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

class ScriptedStream : public ByteStream {
public:
    explicit ScriptedStream(Script& script) : script_(script) {}

    // Nothing an answer holds (Location, cookies) may add a line, a header or a request to what we send.
    void WriteAll(std::string_view request) override {
        const std::size_t headEnd = request.find("\r\n\r\n");
        Require(headEnd != std::string_view::npos, "a request has a head");
        std::string_view head = request.substr(0, headEnd + 2);
        while (!head.empty()) {
            const std::size_t lineEnd = head.find("\r\n");
            const std::string_view line = head.substr(0, lineEnd);
            Require(!line.empty() && std::none_of(line.begin(), line.end(), IsControl),
                    "every request line is one line of text");
            head.remove_prefix(lineEnd + 2);
        }
    }

    std::size_t ReadSome(char* buffer, std::size_t size) override {
        if (script_.bytes.empty() && script_.resetAtEnd)
            throw NetworkError("connection reset by the fake server");
        const std::size_t count = std::min({size, script_.NextReadSize(), script_.bytes.size()});
        std::memcpy(buffer, script_.bytes.data(), count);
        script_.bytes.remove_prefix(count);
        return count;
    }

private:
    Script& script_;
};

// What one exchange came to: the body (the query's answer text, or the downloaded bytes), or how it failed.
struct Outcome {
    std::string body;
    std::optional<HttpFailure> failure;
    bool reset = false;
    bool operator==(const Outcome&) const = default;
};

void CheckAnswerText(const std::string& text) {
    Require(text.find('\0') == std::string::npos, "the answer text holds no NUL");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            Require(i + 1 < text.size() && text[i + 1] == '\n', "every CR of the answer text ends a line");
        if (text[i] == '\n')
            Require(i > 0 && text[i - 1] == '\r', "every LF of the answer text ends a CR LF");
    }
    Require(text.empty() || text.ends_with("\r\n"), "the answer text ends with a line break");
}

// Takes a download as the updater's file sink does: piece by piece, nothing reserved for an announced length.
class BodySink : public DownloadSink {
public:
    void Begin(std::int64_t length) override {
        Require(!begun_, "the body begins once");
        begun_ = true;
        length_ = length;
    }
    void Append(std::string_view bytes) override {
        Require(begun_, "no body byte comes before the body begins");
        body_.append(bytes);
    }
    // The body, once the download has succeeded: as long as Begin said, when it said.
    std::string Finished() const {
        Require(length_ < 0 || static_cast<std::int64_t>(body_.size()) == length_, "a stated length is kept");
        return body_;
    }

private:
    bool begun_ = false;
    std::int64_t length_ = -1;
    std::string body_;
};

Outcome Fetch(bool download, Script& script) {
    HttpClientSettings settings;
    settings.userAgent = "www.vornik.example";
    settings.open = [&script](const std::string&, std::uint16_t, bool, const WaitPolicy&,
                              const std::shared_ptr<TlsSessionCache>&) {
        ++script.connections;
        return std::make_unique<ScriptedStream>(script);
    };
    HttpClient client(settings);
    client.SetProgressHandler([](std::int64_t proceed, std::int64_t total) {
        Require(total < 0 || (proceed >= 0 && proceed <= total), "progress never passes the announced length");
    });

    Outcome outcome;
    try {
        if (download) {
            BodySink file;
            client.Get("http://dl.vornik.example/files/vornik.exe", file);
            outcome.body = file.Finished();
        } else {
            outcome.body = JoinAnswerLines(
                client.PostForm("http://update.vornik.example/update/", {"mac"}, {"00-1A-2B-3C-4D-5E"}));
            CheckAnswerText(outcome.body);
        }
    } catch (const HttpError& e) {
        // A malformed, cut-off, undecodable or failing answer, or one too large for memory.
        outcome.failure = e.failure();
    } catch (const NetworkError&) {
        outcome.reset = true;
    }
    return outcome;
}

} // namespace

// Memory as the machine has it: a malloc beyond 64 MiB returns nothing, so that memory an answer makes the client
// ask for must fail the transfer cleanly; an operator new beyond it is still reported, as an allocation that the
// answer drove without bound.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

// The first byte chooses the request (bit 0: a download into memory, else the query's form post), how the answer
// is cut into reads (bits 1 to 3: the longest read; all bits seed the sizes) and how the connection ends (bit 4:
// reset, else closed); the rest is the answer. The same answer read in whole reads must come to the same outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool download = mode & 1;
    const bool resetAtEnd = mode & 0x10;
    Script cut{answer, 0x9E3779B9u ^ mode, kLongestReads[(mode >> 1) & 7], resetAtEnd};
    Script whole{answer, 1, kWholeReads, resetAtEnd};
    const Outcome cutOutcome = Fetch(download, cut);
    const Outcome wholeOutcome = Fetch(download, whole);
    // A connection given up with bytes still unread takes them along, and when that happens depends on the reads;
    // on one connection the outcome may not.
    if (cut.connections == 1 && whole.connections == 1)
        Require(cutOutcome == wholeOutcome, "how the answer is cut into reads changes nothing");
    return 0;
}
