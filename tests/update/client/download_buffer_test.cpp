/*
 * Checks DownloadBuffer as the tests' downloads use it. Bytes appended in pieces of any size come
 * back in order through Pieces; Reserve makes one block for a known length; Clear leaves the
 * buffer reusable. A length or append past the bound throws std::length_error and leaves the
 * content as it was.
 */
#include "tests/support/download_buffer.h"

#include <gtest/gtest.h>

// The allocation tests ask for more memory than any machine has: the buffer must report it, not abort.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// Joins the buffer's pieces and counts them into `pieces` when asked. It also fails the test on
// any empty piece, so Pieces must never yield one.
std::string Content(const DownloadBuffer& buffer, std::size_t* pieces = nullptr) {
    std::string content;
    std::size_t count = 0;
    for (auto piece : buffer.Pieces()) {
        EXPECT_FALSE(piece.empty());
        content.append(piece);
        ++count;
    }
    if (pieces)
        *pieces = count;
    return content;
}

// Bytes that differ from one 256-byte row to the next, so a block placed out of order changes the
// content. For example, i 0 gives 0, while i 256 gives 256*131 + 1 = 33537, which truncates to 1.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 131 + i / 256);
    return data;
}

} // namespace

TEST(DownloadBuffer, KeepsBytesInOrderAcrossBlocks) {
    DownloadBuffer buffer;
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(Content(buffer), "");
    // 3145745 bytes in 10007-byte pieces: 314 full appends and a last one of 3547, which substr
    // clamps.
    std::string data = Pattern(3 * 1024 * 1024 + 17);
    for (std::size_t at = 0; at < data.size(); at += 10007)
        buffer.Append(std::string_view(data).substr(at, 10007));
    EXPECT_EQ(buffer.Size(), static_cast<std::int64_t>(data.size()));
    std::size_t pieces = 0;
    EXPECT_TRUE(Content(buffer, &pieces) == data);
    EXPECT_LT(pieces, 10u); // grows by doubling blocks, not by many small ones
}

TEST(DownloadBuffer, ReservedLengthIsOneBlock) {
    DownloadBuffer buffer;
    // 5 MiB reserved up front and then filled by 80 appends of 65536 bytes, all landing in the one
    // reserved block.
    std::string data = Pattern(5 * 1024 * 1024);
    buffer.Reserve(static_cast<std::int64_t>(data.size()));
    for (std::size_t at = 0; at < data.size(); at += 65536)
        buffer.Append(std::string_view(data).substr(at, 65536));
    std::size_t pieces = 0;
    EXPECT_TRUE(Content(buffer, &pieces) == data);
    EXPECT_EQ(pieces, 1u);
    // One more append after the reserved length is used up needs a second block.
    buffer.Append("more");
    EXPECT_EQ(Content(buffer, &pieces), data + "more");
    EXPECT_EQ(pieces, 2u);
}

TEST(DownloadBuffer, ClearEmptiesAndIsReusable) {
    DownloadBuffer buffer;
    buffer.Append("first file");
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(Content(buffer), "");
    buffer.Reserve(6);
    buffer.Append("second");
    EXPECT_EQ(Content(buffer), "second");
}

TEST(DownloadBuffer, ReportsLengthsThatCannotBeHad) {
    // One past the default bound, 2^49, and the largest int64: each must throw, and the buffer
    // must stay empty and usable afterwards.
    for (std::int64_t length :
         {DownloadBuffer::kDefaultMaxSize + 1, std::int64_t{1} << 49, std::int64_t{0x7FFFFFFFFFFFFFFF}}) {
        DownloadBuffer buffer;
        EXPECT_THROW(buffer.Reserve(length), std::length_error) << length;
        EXPECT_EQ(buffer.Size(), 0);
        buffer.Append("still usable");
        EXPECT_EQ(Content(buffer), "still usable");
    }
}

TEST(DownloadBuffer, HoldsNoMoreThanItsBound) {
    // A bound of 10 bytes: 8 + 3 = 11 is refused whole, 8 + 2 = 10 fits exactly, and after that
    // even one byte more is refused.
    DownloadBuffer buffer(10);
    EXPECT_THROW(buffer.Reserve(11), std::length_error);
    buffer.Reserve(10);
    buffer.Append("12345678");
    EXPECT_THROW(buffer.Append("abc"), std::length_error);
    EXPECT_EQ(Content(buffer), "12345678"); // nothing of the refused piece is kept
    buffer.Append("ab");
    EXPECT_EQ(Content(buffer), "12345678ab");
    EXPECT_THROW(buffer.Append("c"), std::length_error);
}
