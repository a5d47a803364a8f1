/*
 * Checks ChunkedDecoder, which takes a chunked HTTP body in pieces of any size, hands each chunk's
 * data to a callback, and returns from Feed how many bytes belonged to the body. Each valid input
 * is replayed at several piece sizes, so results must not depend on where boundaries fall. Framing
 * errors must surface as HttpError with malformedAnswer. Input that stops mid-body must be
 * consumed without error and leave the decoder not Done.
 */
#include "update/http/chunked_decoder.h"
#include "update/http/http_error.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    std::string data;
    std::size_t consumed = 0;
    bool done = false;
    // Set only for malformedAnswer, so an HttpError of any other kind leaves it false and fails
    // the tests.
    bool malformed = false;
};

// Feeds the input in pieces of `step` bytes, as they might come off a connection.
Outcome Decode(const std::string& input, std::size_t step) {
    ChunkedDecoder decoder;
    Outcome outcome;
    try {
        // Feeding stops once Done, so bytes after the terminating chunk are never offered. The sum
        // of Feed's returns then counts only the body, for example 4 short of the input for the
        // case ending in "NEXT".
        for (std::size_t at = 0; at < input.size() && !decoder.Done(); at += step) {
            std::string_view piece = std::string_view(input).substr(at, step);
            outcome.consumed += decoder.Feed(piece, [&](std::string_view data) { outcome.data.append(data); });
        }
    } catch (const HttpError& e) {
        outcome.malformed = e.failure() == HttpFailure::malformedAnswer;
    }
    outcome.done = decoder.Done();
    return outcome;
}

} // namespace

TEST(ChunkedDecoder, DecodesWhateverTheBlockBoundaries) {
    struct {
        std::string in, data;
        // Trailing bytes that belong to whatever follows the body, which the decoder must leave
        // unconsumed.
        std::size_t leftOver; // bytes after the body's end
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello", 0},
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT", "hello world", 4},
        {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", 0},
        {"a;name=value\r\nabcdefghij\r\n000\r\n\r\n", "abcdefghij", 0},
        {"3 \r\nabc\r\n0\r\nTrailer: x\r\nOther: y\r\n\r\n", "abc", 0},
        {"3\nabc\n0\n\nX", "abc", 1},
        {"0\r\n\r\n", "", 0},
        {"00000000000000000000003\r\nabc\r\n0\r\n\r\n", "abc", 0},
    };
    for (const auto& c : cases) {
        // The last step equals the input's length, so every input is also fed as one piece.
        for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.in.size()}) {
            auto outcome = Decode(c.in, step);
            EXPECT_FALSE(outcome.malformed) << c.in << " step " << step;
            EXPECT_TRUE(outcome.done) << c.in << " step " << step;
            EXPECT_EQ(outcome.data, c.data) << c.in << " step " << step;
            EXPECT_EQ(outcome.consumed, c.in.size() - c.leftOver) << c.in << " step " << step;
        }
    }
}

TEST(ChunkedDecoder, RefusesBadFramingAndSizesOutOfRange) {
    std::string cases[] = {
        "\r\nabc",                              // no size
        ";ext\r\n",                             // extension without size
        "x\r\n",                                // not hexadecimal
        "5\r\nhelloX\r\n0\r\n\r\n",             // chunk longer than its size
        "3\r\nabc\rX",                          // CR not followed by LF after data
        "3\rX\r\nabc",                          // CR not followed by LF in the size line
        "-1\r\n",                               // sign
        "8000000000000000\r\n",                 // beyond signed 64-bit
        "10000000000000000\r\n",                // 17 significant digits
        "1;" + std::string(5000, 'e') + "\r\n", // size line without end
        "0\r\n" + std::string(70000, 'T'),      // trailer without end
    };
    // Each bad input is fed in 3-byte pieces, so errors must be caught across piece boundaries
    // too.
    for (const auto& in : cases) {
        auto outcome = Decode(in, 3);
        EXPECT_TRUE(outcome.malformed) << in.substr(0, 40);
        EXPECT_FALSE(outcome.done) << in.substr(0, 40);
    }
}

TEST(ChunkedDecoder, WaitsForMoreWhenInputStopsInside) {
    // Each input stops inside a size line, a chunk's data, its CRLF or before the final empty
    // line. All bytes must be taken and the decoder must wait for more.
    for (std::string in : {"5\r\nhel", "5\r\nhello", "5\r\nhello\r\n", "5\r\nhello\r\n0\r\n", "5"}) {
        auto outcome = Decode(in, 1);
        EXPECT_FALSE(outcome.malformed) << in;
        EXPECT_FALSE(outcome.done) << in;
        EXPECT_EQ(outcome.consumed, in.size()) << in;
    }
}

TEST(ChunkedDecoder, PassesLargestSizeOnWithoutOverflow) {
    ChunkedDecoder decoder;
    std::string data;
    // The size is the largest signed 64-bit value. 18 bytes of size line plus 3 data bytes give 21
    // consumed, and the body is not Done because the chunk is far from complete.
    auto consumed = decoder.Feed("7FFFFFFFFFFFFFFF\r\nabc", [&](std::string_view d) { data.append(d); });
    EXPECT_EQ(consumed, 21u);
    EXPECT_EQ(data, "abc");
    EXPECT_FALSE(decoder.Done());
}
