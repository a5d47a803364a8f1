#include "update/http/http_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A peer that always has more to send than is asked for: every read fills what the reader offers, and the sizes
// offered are recorded.
class EagerStream : public ByteStream {
public:
    EagerStream(std::string bytes, std::vector<std::size_t>& offered) : bytes_(std::move(bytes)), offered_(offered) {}
    void WriteAll(std::string_view) override {}
    std::size_t ReadSome(char* buffer, std::size_t size) override {
        offered_.push_back(size);
        std::size_t n = std::min(size, bytes_.size() - at_);
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
    std::vector<std::size_t>& offered_;
};

std::string Chunked(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// Reads start small and grow while the body keeps filling them: no large buffer for a small answer, large reads
// for a large body, and every byte in order whatever the buffer's size when it came.
TEST(HttpConnection, ReadsGrowWhileALargeBodyFillsThem) {
    std::string body(3 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 4099);
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string answer;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\n" + length + "\r\n" + body},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(body)},
        {"until close", "HTTP/1.0 200 OK\r\n\r\n" + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> offered;
        HttpConnection connection(std::make_unique<EagerStream>(c.answer, offered));
        const BodyFraming framing = FramingOf(connection.ReadHead());
        std::string received;
        connection.ReadBody(framing, nullptr, [&](std::string_view piece) { received.append(piece); });
        EXPECT_TRUE(received == body);
        ASSERT_FALSE(offered.empty());
        EXPECT_LE(offered.front(), HttpConnection::kFirstReadBytes);
        EXPECT_EQ(*std::max_element(offered.begin(), offered.end()), HttpConnection::kReadBytes);
        EXPECT_LT(offered.size(), 40u) << "a large body is read in large blocks";
    }
}

TEST(HttpConnection, SmallAnswerStaysInTheFirstBuffer) {
    std::vector<std::size_t> offered;
    HttpConnection connection(
        std::make_unique<EagerStream>("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", offered));
    const BodyFraming framing = FramingOf(connection.ReadHead());
    std::string received;
    connection.ReadBody(framing, nullptr, [&](std::string_view piece) { received.append(piece); });
    EXPECT_EQ(received, "hello");
    for (std::size_t size : offered)
        EXPECT_LE(size, HttpConnection::kFirstReadBytes);
}

// A head longer than the first buffer makes it grow.
TEST(HttpConnection, LongHeadGrowsTheBuffer) {
    std::vector<std::size_t> offered;
    const std::string field = "X-Filler: " + std::string(HttpConnection::kFirstReadBytes * 3, 'a') + "\r\n";
    HttpConnection connection(
        std::make_unique<EagerStream>("HTTP/1.1 200 OK\r\n" + field + "Content-Length: 0\r\n\r\n", offered));
    const ResponseHead head = connection.ReadHead();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Field("X-Filler").value_or("").size(), HttpConnection::kFirstReadBytes * 3);
}

} // namespace
