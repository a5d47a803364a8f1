/*
 * Walks the release folder recursively and turns each regular file into a ReleaseFile with its
 * name forms and version text. Names the updater would mishandle become refusals; links to
 * folders, other non-regular entries, files without version and subfolder use become warnings. A
 * map keyed by the case-folded wide name catches names that differ only in case. The kept files
 * are sorted top-level first, then nested, each group by folded name. FileSizeAndSha256 hashes a
 * file in 64 KiB pieces without holding it whole.
 */
#include "tools/manifest_tool/release_scan.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "update/crypto/sha256.h"
#include "update/version/file_version.h"
#include "update/version/pe_version.h"

namespace fs = std::filesystem;

namespace {

// Joins folder names with ", ", each followed by a backslash: {"a", "b\c"} gives "a\, b\c\".
std::string FolderList(const std::set<std::string>& folders) {
    std::string list;
    for (const std::string& folder : folders)
        list += (list.empty() ? "" : ", ") + folder + "\\";
    return list;
}

} // namespace

std::string ReleaseFileVersion(const fs::path& path) {
    const auto version = ReadPeFileVersion(path);
    return version ? FileVersionText(version->ms, version->ls) : std::string();
}

ReleaseScan ScanRelease(const fs::path& folder, unsigned codePage, const fs::path& leaveOut) {
    ReleaseScan scan;
    // Canonicalised once, so that the match below holds whatever spelling leaveOut has.
    // weakly_canonical also accepts a manifest that does not exist yet.
    const fs::path skip = leaveOut.empty() ? fs::path() : fs::weakly_canonical(leaveOut);
    std::map<std::u16string, std::string> seen; // folded name -> name as listed
    std::vector<std::pair<std::u16string, ReleaseFile>> listed;
    std::set<std::string> subfolders;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path relative = entry.path().lexically_relative(folder);
        // is_directory follows links. The iterator does not descend into linked folders by
        // default, so their files are not listed, only warned about.
        if (entry.is_directory()) {
            if (entry.is_symlink())
                scan.warnings.push_back(relative.string() + ": a link to a folder, left out");
            continue;
        }
        if (!entry.is_regular_file()) {
            scan.warnings.push_back(relative.string() + ": not a regular file, left out");
            continue;
        }
        if (!skip.empty() && fs::weakly_canonical(entry.path()) == skip)
            continue;
        ReleaseFile file{entry.path(), {}, {}};
        try {
            file.name = MakeReleaseName(relative, codePage);
        } catch (const std::runtime_error& e) {
            scan.refusals.push_back(relative.string() + ": " + e.what());
            continue;
        }
        if (auto problem = ReleaseNameProblem(file.name, codePage)) {
            scan.refusals.push_back(file.name.file + ": " + *problem);
            continue;
        }
        std::u16string folded = FoldCase(file.name.wide);
        // The first spelling met keeps the name, and each later one folding to the same text is
        // refused against it.
        if (auto [it, added] = seen.emplace(folded, file.name.file); !added) {
            scan.refusals.push_back(file.name.file + ": differs from " + it->second +
                                    " only in case, and Windows holds one file for both");
            continue;
        }
        file.version = ReleaseFileVersion(file.path);
        if (file.version.empty())
            scan.warnings.push_back(file.name.file + ": no version resource; the updater installs it where it is "
                                                     "missing and never replaces an installed copy");
        if (file.name.components.size() > 1)
            subfolders.insert(file.name.file.substr(0, file.name.file.rfind('\\')));
        listed.emplace_back(std::move(folded), std::move(file));
    }
    // Returns true when a is top-level and b nested. Otherwise it orders by folded name, so case
    // does not change the order.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        const bool aNested = a.second.name.components.size() > 1;
        const bool bNested = b.second.name.components.size() > 1;
        return aNested != bNested ? bNested : a.first < b.first;
    });
    for (auto& [folded, file] : listed)
        scan.files.push_back(std::move(file));
    if (!subfolders.empty())
        scan.warnings.push_back("files in subfolders (" + FolderList(subfolders) +
                                "): the updater creates no folders, and an installation without one of them stops "
                                "reading the manifest at the first new file it should place there; these entries "
                                "come last");
    // Only warns when nothing was listed and nothing refused; refusals already explain an empty
    // list.
    if (scan.files.empty() && scan.refusals.empty())
        scan.warnings.push_back("the release holds no files");
    return scan;
}

// The loop ends after a short read, whose bytes are still hashed. A clean end leaves eof set,
// while a file that never opened skips the loop with eof unset and throws.
FileDigest FileSizeAndSha256(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    Sha256 hash;
    std::uint64_t size = 0;
    std::string buffer(1 << 16, '\0');
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        hash.Update(std::string_view(buffer.data(), got));
        size += got;
    }
    if (!file.eof())
        throw std::runtime_error("cannot read " + path.string());
    return {size, ToHex(hash.Finish())};
}
