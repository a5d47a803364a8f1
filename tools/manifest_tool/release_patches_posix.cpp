#include "tools/manifest_tool/release_patches.h"

#include <zlib.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "tools/manifest_tool/binary_diff.h"
#include "tools/manifest_tool/patch_writer.h"
#include "tools/manifest_tool/signing_commands.h"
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

// What the whole file costs on the line: deploy/ serves a gzip copy where it saves anything worth having.
std::size_t ServedBytes(const std::string& bytes) {
    uLongf coded = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(coded, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &coded, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
        return bytes.size();
    return std::min<std::size_t>(bytes.size(), coded);
}

} // namespace

std::vector<ManifestPatch> MakeReleasePatches(const ReleaseFile& file, const fs::path& releaseFolder,
                                              const PatchPlan& plan, std::vector<std::string>& notes) {
    const fs::path relative = fs::relative(file.path, releaseFolder);
    std::vector<ManifestPatch> patches;
    std::optional<std::string> made; // read once the first earlier copy is found
    std::size_t served = 0;
    for (const fs::path& earlier : plan.from) {
        const fs::path oldPath = earlier / relative;
        if (!fs::is_regular_file(oldPath))
            continue;
        if (!made) {
            made = ReadBytes(file.path);
            served = ServedBytes(*made);
        }
        const std::string old = ReadBytes(oldPath);
        // An empty file is sent whole: the updater patches no file it could not prove by its bytes.
        if (old == *made || made->empty())
            continue;
        if (old.size() > kMaxDiffInput || made->size() > kMaxDiffInput) {
            notes.push_back(file.name.file + ": no patch from " + earlier.string() +
                            ": files above 1 GiB are sent whole (the diff needs five times the file in memory)");
            continue;
        }
        const std::string patch = MakePatch(old, *made);
        const std::string fromHash = ToHex(Sha256::Of(old));
        if (static_cast<double>(patch.size()) > kPatchWorthShare * static_cast<double>(served)) {
            notes.push_back(file.name.file + ": no patch from " + earlier.string() + ": " +
                            std::to_string(patch.size()) + " bytes against " + std::to_string(served) +
                            " for the whole file");
            continue;
        }
        const std::string suffix = ".from-" + fromHash.substr(0, 16) + ".patch";
        fs::path target = plan.out / relative;
        target += suffix;
        WriteBytes(target, patch);
        patches.push_back({fromHash, JoinUrl(plan.url, file.name.urlPath + suffix), std::to_string(patch.size()),
                           ToHex(Sha256::Of(patch))});
        notes.push_back(file.name.file + ": patch from " + earlier.string() + ": " + std::to_string(patch.size()) +
                        " bytes instead of " + std::to_string(served));
    }
    return patches;
}
