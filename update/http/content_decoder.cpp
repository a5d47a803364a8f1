/*
 * Decodes gzip and deflate bodies through zlib as they arrive, and passes identity bodies through
 * untouched. A gzip stream starts in the constructor. A deflate body waits in pending_ until two
 * bytes show whether a zlib header is present, and then Start picks the window bits. Inflate
 * refills a fixed 64 KiB output buffer, hands each filled part on, counts decoded bytes against
 * the bound and, for gzip, resets zlib to read each further member. Finish must follow the last
 * Feed to catch a body that stops mid-stream.
 */
#include "update/http/content_decoder.h"

#include "update/http/http_error.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace {

// Decoded bytes are passed on in pieces of this size: large enough that a piece costs little downstream, small
// enough to be a cheap allocation for every coded answer.
constexpr std::size_t kOutputBytes = 64 * 1024;

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    // Only ASCII letters are lowered, so "GZip" or "x-gzip" both contain "gzip".
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// RFC 1950 section 2.2: compression method 8, window at most 32 KiB, and the header's check bits.
bool LooksZlibWrapped(unsigned char cmf, unsigned char flg) {
    // The usual header 0x78 0x9C passes: the method nibble is 8, the window nibble is 7, and
    // 0x789C = 30876 = 31 × 996.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

[[noreturn]] void BadContent(const char* what) {
    throw HttpError(HttpFailure::badContent, what);
}

} // namespace

struct ContentDecoder::Stream {
    z_stream z{};
    explicit Stream(int windowBits) {
        // A failed init throws from the constructor, so a Stream exists only around a started zlib
        // stream.
        int result = inflateInit2(&z, windowBits);
        if (result == Z_MEM_ERROR)
            throw HttpError(HttpFailure::outOfMemory, "no memory for the decoder");
        if (result != Z_OK)
            BadContent("decoder did not start");
    }
    ~Stream() { inflateEnd(&z); }
};

ContentCoding ContentCodingOf(std::string_view contentEncoding) {
    // gzip is checked first, so a value that names both codings is decoded as gzip.
    if (ContainsIgnoringCase(contentEncoding, "gzip"))
        return ContentCoding::gzip;
    if (ContainsIgnoringCase(contentEncoding, "deflate"))
        return ContentCoding::deflate;
    return ContentCoding::identity;
}

ContentDecoder::ContentDecoder(ContentCoding coding, std::uint64_t maxDecodedBytes)
    : coding_(coding), maxDecodedBytes_(maxDecodedBytes) {
    if (coding_ == ContentCoding::gzip)
        Start(false);
}

ContentDecoder::~ContentDecoder() = default;

void ContentDecoder::Start(bool zlibWrapped) {
    // windowBits: 16 + 15 reads a gzip wrapper, 15 a zlib wrapper, -15 raw deflate data.
    int windowBits = coding_ == ContentCoding::gzip ? 16 + MAX_WBITS : (zlibWrapped ? MAX_WBITS : -MAX_WBITS);
    stream_ = std::make_unique<Stream>(windowBits);
    // The buffer is left uninitialised because zlib writes into it before any byte of it is read.
    output_ = std::make_unique_for_overwrite<char[]>(kOutputBytes);
}

void ContentDecoder::Feed(std::string_view coded, const BodyConsumer& out) {
    if (coded.empty())
        return;
    sawInput_ = true;
    if (coding_ == ContentCoding::identity) {
        out(coded);
        return;
    }
    if (!stream_) {
        pending_ += coded;
        // A body whose first piece is a single byte waits here for the second byte.
        if (pending_.size() < 2)
            return;
        Start(LooksZlibWrapped(static_cast<unsigned char>(pending_[0]), static_cast<unsigned char>(pending_[1])));
        // Moving pending_ out empties it. Because stream_ now exists, this branch is never taken
        // again.
        std::string first = std::move(pending_);
        Inflate(first, out);
        return;
    }
    Inflate(coded, out);
}

void ContentDecoder::Inflate(std::string_view coded, const BodyConsumer& out) {
    z_stream& z = stream_->z;
    while (!coded.empty()) {
        if (ended_) {
            // Only gzip allows more after the end: another member.
            if (coding_ != ContentCoding::gzip)
                BadContent("bytes after the end of the deflate data");
            // inflateReset keeps the gzip window bits, so the next bytes are read as the header of
            // a new member.
            inflateReset(&z);
            ended_ = false;
        }
        // avail_in is a uInt, so a larger input goes in slices and the outer loop feeds the rest.
        auto take = std::min<std::size_t>(coded.size(), UINT_MAX);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        z.avail_in = static_cast<uInt>(take);
        // zlib is called again while input remains or the buffer came back full, since a full
        // buffer can mean more output is pending for the same input.
        do {
            z.next_out = reinterpret_cast<Bytef*>(output_.get());
            z.avail_out = static_cast<uInt>(kOutputBytes);
            int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR)
                throw HttpError(HttpFailure::outOfMemory, "no memory for the decoder");
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                BadContent(coding_ == ContentCoding::gzip ? "gzip data does not decode"
                                                          : "deflate data does not decode");
            std::size_t produced = kOutputBytes - z.avail_out;
            decodedBytes_ += produced;
            if (decodedBytes_ > maxDecodedBytes_)
                BadContent("coded body decodes to more than a file may hold");
            if (produced > 0)
                out(std::string_view(output_.get(), produced));
            if (result == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // Z_BUF_ERROR with nothing produced means zlib needs more input, so leaving here stops
            // a spin.
            if (result == Z_BUF_ERROR && produced == 0)
                break;
        } while (z.avail_in > 0 || z.avail_out == 0);
        std::size_t consumed = take - z.avail_in;
        // After a stream end, unconsumed bytes stay for the next outer round: gzip resets there
        // and deflate throws.
        if (consumed == 0 && !ended_)
            BadContent("decoder made no progress");
        coded.remove_prefix(consumed);
    }
}

void ContentDecoder::Finish() {
    // An empty body never started a stream and is accepted. A one-byte deflate body still waiting
    // in pending_ has sawInput_ set, so it fails the check below.
    if (coding_ == ContentCoding::identity || !sawInput_)
        return;
    if (!ended_)
        BadContent("coded body ends inside its data");
}
