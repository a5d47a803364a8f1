// The hash made on a thread of its own must be the hash of the same bytes made in place, in their order, however
// they are cut and however far they run ahead of the thread.
#include "update/crypto/sha256_apart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

TEST(Sha256Apart, IsTheHashOfTheSameBytesInTheirOrder) {
    const std::string big = Bytes(3 * Sha256Apart::kMaxQueuedBytes + 12345);
    const struct {
        const char* what;
        std::string bytes;
        std::size_t piece;
    } cases[] = {
        {"nothing", "", 1},
        {"one byte", "x", 1},
        {"small pieces", Bytes(100000), 7},
        {"pieces of a megabyte, more than the queue holds", big, 1 << 20},
        {"one piece larger than the queue", big, big.size()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> spares;
        Sha256Apart apart(spares);
        std::string buffer;
        for (std::size_t at = 0; at < c.bytes.size(); at += c.piece) {
            // What Take leaves behind is overwritten, as the applier does with its block buffer.
            buffer.assign(c.bytes, at, c.piece);
            apart.Take(buffer);
        }
        EXPECT_EQ(apart.Finish(), Sha256::Of(c.bytes)) << c.what;
    }
}

TEST(Sha256Apart, GivenUpWithBytesQueuedEndsAtOnce) {
    std::vector<std::string> spares;
    Sha256Apart apart(spares);
    std::string big = Bytes(Sha256Apart::kMaxQueuedBytes);
    apart.Take(big);
    big = Bytes(Sha256Apart::kMaxQueuedBytes);
    apart.Take(big);
    // Destroyed unfinished: the thread must be joined without hashing for a caller that is gone, and nothing leaks
    // (the sanitizers say so natively).
}

} // namespace
