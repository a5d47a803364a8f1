/*
 * Makes no patches in the Windows build: every call throws std::runtime_error, so that build
 * writes manifests only.
 */
#include "tools/manifest_tool/release_patches.h"

#include <stdexcept>

std::vector<ManifestPatch> MakeReleasePatches(const ReleaseFile&, const FileDigest&, const std::filesystem::path&,
                                              const PatchPlan&, std::vector<std::string>&) {
    throw std::runtime_error("patches are made by the tool's native build; this one writes manifests only");
}
