// One pair of files (old, new): the patch the publisher's tool makes and the time to make and to apply it, printed
// as one line of figures for bench/delta.sh to set beside gzip -9, bsdiff and xdelta3.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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
    void ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override { bytes_.copy(buffer, size, offset); }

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

    start = std::chrono::steady_clock::now();
    MemoryOldFile oldFile(old);
    CountingSink sink;
    PatchApplier applier(oldFile, {old.size(), Sha256::Of(old)}, {made.size(), Sha256::Of(made)}, sink);
    applier.Append(patch);
    applier.Finish();
    const double applySeconds = SecondsSince(start);
    std::printf("%zu %.2f %.3f\n", patch.size(), makeSeconds, applySeconds);
    return sink.made == made.size() ? 0 : 1;
}
