// One pair of files (old, new): the patch the publisher's tool makes, the time to make it, the time to apply it as
// the updater does (the old file hashed, the patch applied and its result hashed), and the time the whole file
// costs besides the line (its gzip -9 coding undone and hashed), printed as one line of figures for bench/delta.sh
// to set beside gzip -9, bsdiff and xdelta3.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <zlib.h>

#include "tools/manifest_tool/patch_writer.h"
#include "update/delta/patch_applier.h"

namespace {

std::string ReadAll(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

class MemoryOldFile : public OldFileReader {
public:
    explicit MemoryOldFile(std::string_view bytes) : bytes_(bytes) {}
    std::string_view BytesAt(std::uint64_t offset, std::size_t size) override { return bytes_.substr(offset, size); }

private:
    std::string_view bytes_;
};

struct CountingSink : DownloadSink {
    void Begin(std::int64_t) override {}
    void Append(std::string_view bytes) override { made += bytes.size(); }
    std::size_t made = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: patch_bench OLD NEW\n");
        return 2;
    }
    const std::string old = ReadAll(argv[1]), made = ReadAll(argv[2]);
    auto start = std::chrono::steady_clock::now();
    const std::string patch = MakePatch(old, made);
    const double makeSeconds = SecondsSince(start);

    const FileIdentity wanted{made.size(), Sha256::Of(made)};
    start = std::chrono::steady_clock::now();
    MemoryOldFile oldFile(old);
    CountingSink sink;
    PatchApplier applier(oldFile, {old.size(), Sha256::Of(old)}, wanted, sink);
    applier.Append(patch);
    applier.Finish();
    const double applySeconds = SecondsSince(start);

    uLongf codedSize = compressBound(made.size());
    std::string coded(codedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(coded.data()), &codedSize, reinterpret_cast<const Bytef*>(made.data()),
              made.size(), 9);
    start = std::chrono::steady_clock::now();
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(coded.data());
    stream.avail_in = static_cast<uInt>(codedSize);
    std::string piece(64 * 1024, '\0');
    Sha256 wholeHash;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&stream, Z_NO_FLUSH);
        wholeHash.Update(std::string_view(piece.data(), piece.size() - stream.avail_out));
    }
    inflateEnd(&stream);
    const bool wholeMade = wholeHash.Finish() == wanted.sha256;
    const double wholeSeconds = SecondsSince(start);

    std::printf("%zu %.2f %.3f %.3f\n", patch.size(), makeSeconds, applySeconds, wholeSeconds);
    return sink.made == made.size() && wholeMade ? 0 : 1;
}
