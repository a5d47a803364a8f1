#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/manifest_tool/manifest_writer.h"
#include "tools/manifest_tool/release_scan.h"

// Where the patches of a release go, and from which earlier releases they are made.
struct PatchPlan {
    std::vector<std::filesystem::path> from; // earlier release folders, each laid out as the release is
    std::filesystem::path out;               // the patches are written here, in the release's subfolders
    std::string url;                         // the base URL of `out`
};

// A patch is kept only when its bytes are at most this share of the whole file's as they are served (gzip -9 when
// that is smaller): a patch must clearly beat the fallback it replaces.
inline constexpr double kPatchWorthShare = 0.75;

// The patches of one release file, whose size and hash are `digest`: one for each distinct earlier file of the same
// name (by hash) with other bytes, made (MakePatch), kept when worth it, written as
// `out/PATH.from-OLDHASH16.patch`, and listed for the manifest. A file that is a link is patched under its own name,
// from the earlier files of that name. Earlier files are hashed in pieces, and only a pair to be diffed is read
// whole: an unchanged file, or one above kMaxDiffInput, costs no more memory than a read buffer. `notes` gets one
// line per patch made or skipped, naming the file. Natively only; the Windows build of the tool throws
// std::runtime_error. Throws std::runtime_error when a file cannot be read or a patch written.
std::vector<ManifestPatch> MakeReleasePatches(const ReleaseFile& file, const FileDigest& digest,
                                              const std::filesystem::path& releaseFolder, const PatchPlan& plan,
                                              std::vector<std::string>& notes);
