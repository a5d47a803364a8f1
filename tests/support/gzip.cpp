/*
 * Compresses a whole string in one call into a gzip-wrapped deflate stream at the highest
 * compression level, returning only the bytes zlib produced.
 */
#include "tests/support/gzip.h"

#include <zlib.h>

std::string Gzip(const std::string& data) {
    std::string out(data.size() + 64, '\0');
    z_stream z{};
    // Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer instead of a
    // zlib wrapper.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
