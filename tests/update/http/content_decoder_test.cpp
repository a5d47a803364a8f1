/*
 * Checks ContentDecoder and ContentCodingOf against bodies compressed by zlib itself. Each coded
 * body is fed in fixed steps and closed with Finish. Decoded output must match whatever the step.
 * Damaged, cut or trailing-data bodies must fail with badContent, and a byte bound passed to the
 * decoder caps how much reaches the callback.
 */
#include "update/http/content_decoder.h"
#include "update/http/http_error.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// windowBits as for deflateInit2: 15 zlib-wrapped, -15 raw, 31 gzip.
std::string Compress(const std::string& data, int windowBits) {
    // Zero-initialising leaves zalloc, zfree and opaque null, which makes zlib use its default
    // allocators.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer is sized from deflateBound plus slack so a single deflate call with Z_FINISH can
    // complete, which the check for Z_STREAM_END then confirms.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was oversized, so it is cut to the bytes deflate actually wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Builds lines from i*7919 mod 1000, text that compresses well without being one repeated byte.
// The final resize cuts the last line so the result has exactly `size` bytes.
std::string Text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    text.resize(size);
    return text;
}

struct Decoded {
    std::string data;
    std::optional<HttpFailure> failure;
};

// The decoder is built inside the try, so a throw from its constructor is recorded as a failure
// too.
Decoded Decode(ContentCoding coding, const std::string& coded, std::size_t step) {
    Decoded result;
    try {
        ContentDecoder decoder(coding);
        for (std::size_t at = 0; at < coded.size(); at += step)
            decoder.Feed(std::string_view(coded).substr(at, step), [&](std::string_view d) { result.data.append(d); });
        // Finish comes after all pieces are fed; a stream cut before its end can only show as an
        // error here.
        decoder.Finish();
    } catch (const HttpError& e) {
        result.failure = e.failure();
    }
    return result;
}

} // namespace

// Matching ignores case and treats x-gzip as gzip. Unknown codings such as br and an empty header
// fall to identity, which passes bytes through.
TEST(ContentCodingOf, ReadsTheHeaderLoosely) {
    struct {
        std::string header;
        ContentCoding coding;
    } cases[] = {
        {"gzip", ContentCoding::gzip},       {"GZip", ContentCoding::gzip},         {"x-gzip", ContentCoding::gzip},
        {"deflate", ContentCoding::deflate}, {"DEFLATE", ContentCoding::deflate},   {"br", ContentCoding::identity},
        {"", ContentCoding::identity},       {"identity", ContentCoding::identity},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentCodingOf(c.header), c.coding) << c.header;
}

TEST(ContentDecoder, DecodesEveryFormWhateverTheBlockBoundaries) {
    // 600000 bytes, which the decoder cannot emit in a single output block.
    const std::string plain = Text(600000); // beyond one output block
    struct {
        const char* name;
        ContentCoding coding;
        std::string coded;
    } cases[] = {
        {"gzip", ContentCoding::gzip, Compress(plain, 31)},
        {"gzip in two members", ContentCoding::gzip,
         Compress(plain.substr(0, 1000), 31) + Compress(plain.substr(1000), 31)},
        {"deflate with zlib wrapper", ContentCoding::deflate, Compress(plain, 15)},
        {"raw deflate", ContentCoding::deflate, Compress(plain, -15)},
        {"identity", ContentCoding::identity, plain},
    };
    for (const auto& c : cases) {
        // A step of 4093 splits the stream at boundaries unrelated to any block size.
        for (std::size_t step : {std::size_t{1}, std::size_t{4093}, c.coded.size()}) {
            auto decoded = Decode(c.coding, c.coded, step);
            EXPECT_FALSE(decoded.failure) << c.name << " step " << step;
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 600000-byte
            // strings.
            EXPECT_TRUE(decoded.data == plain) << c.name << " step " << step;
        }
    }
}

TEST(ContentDecoder, EmptyBodyIsEmptyContent) {
    for (auto coding : {ContentCoding::gzip, ContentCoding::deflate, ContentCoding::identity}) {
        // An empty body decodes to empty content even for gzip and deflate, which have no header
        // to read.
        auto decoded = Decode(coding, "", 1);
        EXPECT_FALSE(decoded.failure);
        EXPECT_EQ(decoded.data, "");
    }
}

TEST(ContentDecoder, RefusesDamagedOrCutData) {
    std::string gzip = Compress(Text(5000), 31);
    std::string wrapped = Compress(Text(5000), 15);
    std::string damaged = gzip;
    // Flips bits in the middle of the compressed data.
    damaged[damaged.size() / 2] ^= 0x55;
    std::string badCrc = gzip;
    // A gzip member ends with a 4-byte CRC-32 and then a 4-byte length, so the sixth byte from the
    // end lies inside the CRC.
    badCrc[badCrc.size() - 6] ^= 0x01;
    struct {
        const char* name;
        ContentCoding coding;
        std::string coded;
    } cases[] = {
        {"not gzip", ContentCoding::gzip, "plain text, not gzip"},
        {"cut gzip", ContentCoding::gzip, gzip.substr(0, gzip.size() - 4)},
        {"damaged gzip", ContentCoding::gzip, damaged},
        {"gzip with wrong checksum", ContentCoding::gzip, badCrc},
        {"gzip then garbage", ContentCoding::gzip, gzip + "garbage"},
        {"cut deflate", ContentCoding::deflate, wrapped.substr(0, wrapped.size() / 2)},
        {"one byte of deflate", ContentCoding::deflate, wrapped.substr(0, 1)},
        {"deflate then more", ContentCoding::deflate, wrapped + "x"},
    };
    for (const auto& c : cases) {
        // Every damaged case is fed in 100-byte pieces before Finish.
        auto decoded = Decode(c.coding, c.coded, 100);
        EXPECT_EQ(decoded.failure, HttpFailure::badContent) << c.name;
    }
}

// A body made to decode without end fails once its decoded bytes pass the bound, across gzip members too, and
// nothing beyond the bound is passed on.
TEST(ContentDecoder, DecodedBytesAreBounded) {
    // A megabyte of zeros compresses to a small member, so a short body decodes to far more bytes
    // than it carries.
    const std::string member = Compress(std::string(1 << 20, '\0'), 31);
    struct {
        const char* name;
        std::string coded;
        std::uint64_t bound;
        bool fails;
    } cases[] = {
        {"one member at the bound", member, 1 << 20, false},
        {"one member past the bound", member, (1 << 20) - 1, true},
        {"members that add up past the bound", member + member + member, (3 << 20) - 1, true},
        {"members that add up to the bound", member + member + member, 3 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t passedOn = 0;
        std::optional<HttpFailure> failure;
        try {
            ContentDecoder decoder(ContentCoding::gzip, c.bound);
            decoder.Feed(c.coded, [&](std::string_view d) { passedOn += d.size(); });
            decoder.Finish();
        } catch (const HttpError& e) {
            failure = e.failure();
        }
        EXPECT_EQ(failure.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(*failure, HttpFailure::badContent);
        }
        // Even when decoding fails, no more than the bound has reached the callback, so the
        // decoder stops before handing on the excess bytes.
        EXPECT_LE(passedOn, c.bound);
    }
}
