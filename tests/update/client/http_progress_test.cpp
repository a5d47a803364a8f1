// Progress reports, over in-memory connections whose reads return exactly the scripted blocks.
#include "tests/support/download_buffer.h"
#include "tests/support/http_fake_stream.h"
#include "update/client/http_client.h"

#include "tests/support/gzip.h"

#include <gtest/gtest.h>

// One test announces a length no machine can hold: taking the memory must fail, not abort.
extern "C" const char* __asan_default_options() {
    // When this option is set, a sanitizer build hands a failed allocation back to the client
    // instead of ending the process, so the test can see HttpFailure::outOfMemory.
    return "allocator_may_return_null=1";
}

namespace {

// Result of one Get: the progress reports, whatever reached the buffer, and whether the request
// failed and how.
struct Run {
    std::string reports; // "proceed/total" joined by spaces
    std::string body;
    bool failed = false;
    // Set only when an HttpError was caught. Any other exception sets failed on its own.
    std::optional<HttpFailure> failure;
};

// Each string in blocks is exactly what one read of the fake connection returns. A redirect's
// follow-up response therefore comes from later blocks in the same list.
Run Get(std::vector<std::string> blocks) {
    FakeNetwork network;
    network.Add(std::move(blocks));
    HttpClient client(HttpClientSettings{std::chrono::seconds(1), "ua", network.Opener()});
    Run run;
    client.SetProgressHandler([&](std::int64_t proceed, std::int64_t total) {
        // Reports are joined in order. For example, calls (7,10) and then (10,10) give "7/10
        // 10/10".
        run.reports += (run.reports.empty() ? "" : " ") + std::to_string(proceed) + "/" + std::to_string(total);
    });
    DownloadBuffer buffer;
    try {
        client.Get("http://h/f", buffer);
    } catch (const HttpError& e) {
        run.failed = true;
        run.failure = e.failure();
    } catch (const std::exception&) {
        run.failed = true;
    }
    // The buffer is read after the try, so a cut-off or failed body still shows the bytes that
    // arrived.
    run.body = buffer.Content();
    return run;
}

// Response head with a fixed ten-byte length. Progress reports the body against this length, so a
// complete body ends at "10/10".
const std::string kHead10 = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
// Chunked response head with no declared length. Progress counts the chunk framing bytes too, and
// the total is reported as -1.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

} // namespace

// In the cases below, the block that carries the head never reports by itself. Each later block
// reports the running count. If the whole body came with the head, one report is made at the end.
// For example, "abc" with the head, then "defg", then "hij" gives 7/10 and then 10/10. Chunked
// counts include framing: "5\r\n" plus "hello\r\n" is 10, and adding "0\r\n\r\n" makes 15.
TEST(HttpProgress, ReportsAfterEveryBlockOrOnceAtTheEnd) {
    const std::string gzipped = Gzip(std::string(1000, 'z'));
    const std::string gzipLength = std::to_string(gzipped.size());
    struct {
        const char* name;
        std::vector<std::string> blocks;
        std::string reports;
    } cases[] = {
        {"body with the head", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, "5/5"},
        {"part with the head, rest in blocks", {kHead10 + "abc", "defg", "hij"}, "7/10 10/10"},
        {"head alone, body in one block", {kHead10, "0123456789"}, "10/10"},
        {"empty body", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, "0/0"},
        {"chunked with the head", {kChunkedHead + "5\r\nhello\r\n0\r\n\r\n"}, "15/-1"},
        {"chunked in blocks, framing counted", {kChunkedHead + "5\r\n", "hello\r\n", "0\r\n\r\n"}, "10/-1 15/-1"},
        {"until close with the head", {"HTTP/1.0 200 OK\r\n\r\nabc"}, "-1/-1"},
        {"until close in blocks", {"HTTP/1.0 200 OK\r\n\r\nab", "cd", "e"}, "4/-1 5/-1"},
        {"gzip counts coded bytes",
         {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + gzipLength + "\r\n\r\n" + gzipped},
         gzipLength + "/" + gzipLength},
        {"no body, no report", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, ""},
        {"redirect body reported too",
         {"HTTP/1.1 302 Found\r\nLocation: /g\r\nContent-Length: 5\r\n\r\nmoved", kHead10, "0123456789"},
         "5/5 10/10"},
        {"failing answer's body reported", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", "not found"}, "9/9"},
        {"cut body reported as far as it came", {kHead10 + "abc", "de"}, "5/10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.blocks).reports, c.reports) << c.name;
}

TEST(HttpProgress, GzipBodyIsStoredDecoded) {
    const std::string plain(100000, 'q');
    const std::string gzipped = Gzip(plain);
    // The first body block is 50 coded bytes, so the first report is 50 over the gzipped size. The
    // second report is the full gzipped size over itself.
    auto run = Get(
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipped.size()) + "\r\n\r\n",
         gzipped.substr(0, 50), gzipped.substr(50)});
    EXPECT_FALSE(run.failed);
    EXPECT_TRUE(run.body == plain);
    EXPECT_EQ(run.reports, "50/" + std::to_string(gzipped.size()) + " " + std::to_string(gzipped.size()) + "/" +
                               std::to_string(gzipped.size()));
}

TEST(HttpProgress, AnnouncedLengthThatCannotBeHeldFailsCleanly) {
    // The announced length is the largest signed 64-bit value. Memory for it cannot be taken, so
    // the request fails before any body byte is counted and no report is made.
    auto run = Get({"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nabc"});
    EXPECT_EQ(run.failure, HttpFailure::outOfMemory);
    EXPECT_EQ(run.reports, "");
}
