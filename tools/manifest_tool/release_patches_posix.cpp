#include "tools/manifest_tool/release_patches.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "tools/manifest_tool/binary_diff.h"
#include "tools/manifest_tool/patch_writer.h"
#include "tools/manifest_tool/whole_file.h"
#include "update/crypto/sha256.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes)
        throw std::runtime_error("cannot read " + path.string());
    return std::move(*bytes);
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush())
        throw std::runtime_error("cannot write " + path.string());
}

class Deflater {
public:
    Deflater() {
        if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
            throw std::runtime_error("zlib cannot start");
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream stream{};
};

// What the whole file costs on the line: deploy/ serves a gzip copy where it saves anything worth having. Coded in
// pieces and only counted, so that the file is never held for it.
std::uint64_t ServedBytes(const fs::path& path, std::uint64_t size) {
    std::ifstream file(path, std::ios::binary);
    Deflater deflater;
    z_stream& stream = deflater.stream;
    std::string in(1 << 16, '\0'), out(1 << 16, '\0');
    std::uint64_t coded = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        file.read(in.data(), static_cast<std::streamsize>(in.size()));
        if (file.bad() || !file.is_open())
            throw std::runtime_error("cannot read " + path.string());
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(file.gcount());
        flush = file ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            coded += out.size() - stream.avail_out;
        } while (stream.avail_out == 0);
    }
    return std::min(size, coded);
}

} // namespace

std::vector<ManifestPatch> MakeReleasePatches(const ReleaseFile& file, const FileDigest& digest,
                                              const fs::path& releaseFolder, const PatchPlan& plan,
                                              std::vector<std::string>& notes) {
    // An empty file is sent whole: the updater patches no file it could not prove by its bytes.
    if (digest.size == 0)
        return {};
    // Lexically, as the scan named it: the canonical path of a link names its target, which may lie anywhere.
    const fs::path relative = file.path.lexically_relative(releaseFolder);
    std::vector<ManifestPatch> patches;
    // The release's own file and every earlier file already diffed: releases that kept a file unchanged hold the
    // same bytes, and one diff and one offer serve them all.
    std::set<std::string> seen{digest.sha256};
    std::optional<std::string> made; // read once the first earlier file to diff is found
    std::optional<std::uint64_t> served;
    for (const fs::path& earlier : plan.from) {
        const fs::path oldPath = earlier / relative;
        if (!fs::is_regular_file(oldPath))
            continue;
        const FileDigest old = FileSizeAndSha256(oldPath);
        if (!seen.insert(old.sha256).second)
            continue;
        if (old.size > kMaxDiffInput || digest.size > kMaxDiffInput) {
            notes.push_back(file.name.file + ": no patch from " + earlier.string() +
                            ": files above 1 GiB are sent whole (the diff needs five times the file in memory)");
            continue;
        }
        if (!made)
            made = ReadBytes(file.path);
        const std::string patch = MakePatch(ReadBytes(oldPath), *made);
        if (!served)
            served = ServedBytes(file.path, digest.size);
        if (static_cast<double>(patch.size()) > kPatchWorthShare * static_cast<double>(*served)) {
            notes.push_back(file.name.file + ": no patch from " + earlier.string() + ": " +
                            std::to_string(patch.size()) + " bytes against " + std::to_string(*served) +
                            " for the whole file");
            continue;
        }
        const std::string suffix = ".from-" + old.sha256.substr(0, 16) + ".patch";
        fs::path target = plan.out / relative;
        target += suffix;
        WriteBytes(target, patch);
        patches.push_back({old.sha256, JoinUrl(plan.url, file.name.urlPath + suffix), std::to_string(patch.size()),
                           ToHex(Sha256::Of(patch))});
        notes.push_back(file.name.file + ": patch from " + earlier.string() + ": " + std::to_string(patch.size()) +
                        " bytes instead of " + std::to_string(*served));
    }
    return patches;
}
