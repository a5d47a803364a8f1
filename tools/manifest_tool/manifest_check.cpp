#include "tools/manifest_tool/manifest_check.h"

#include "tools/manifest_tool/release_names.h"
#include "tools/manifest_tool/release_scan.h"
#include "update/crypto/sha256.h"
#include "update/delta/patch_offer.h"
#include "update/install/install_name.h"
#include "update/manifest/manifest.h"
#include "update/text/text.h"
#include "update/trust/expected_file.h"
#include "update/trust/serial_store.h"
#include "update/version/entry_decision.h"

namespace fs = std::filesystem;

namespace {

// Where a manifest name lands in the installed folder.
struct InstalledPath {
    fs::path path;
    bool parentIsFolder = true;
    std::string windowsProblem; // why Windows could not create it; empty when it could
};

std::vector<std::u16string> SplitName(std::u16string_view name) {
    std::vector<std::u16string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of(u"\\/", start);
        components.emplace_back(name.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (end == std::u16string_view::npos)
            return components;
        start = end + 1;
    }
}

// The entry of `folder` that Windows would open for `component`: the exact name, else one that differs only in
// case (natively the file system tells them apart).
fs::path FindInFolder(const fs::path& folder, const std::u16string& component) {
    fs::path exact = folder / fs::path(component);
    std::error_code error;
    if (fs::exists(fs::symlink_status(exact, error)) || !fs::is_directory(folder, error))
        return exact;
    const std::u16string folded = FoldCase(component);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        try {
            if (FoldCase(entry.path().filename().u16string()) == folded)
                return entry.path();
        } catch (const std::runtime_error&) {
            // A name that is not UTF-8 (natively) is one no manifest name can match.
        }
    }
    return exact;
}

InstalledPath Locate(const fs::path& installed, const std::string& ansiName, unsigned codePage) {
    InstalledPath where;
    where.path = installed;
    const std::vector<std::u16string> components = SplitName(CodePageToUtf16(ansiName, codePage));
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::u16string component = components[i];
        // The path joins the folder and the name as text; Windows then folds away empty and "." components, and
        // drops the dots and blanks that end a component.
        if (component.empty() || component == u".")
            continue;
        component.erase(component.find_last_not_of(u". ") + 1);
        if (auto problem = WindowsComponentProblem(component); problem && where.windowsProblem.empty())
            where.windowsProblem = *problem;
        if (i + 1 == components.size()) {
            std::error_code error;
            where.parentIsFolder = fs::is_directory(where.path, error);
        }
        where.path = FindInFolder(where.path, component);
    }
    return where;
}

std::string Shown(const std::string& ansi, unsigned codePage) {
    return Utf16ToUtf8(CodePageToUtf16(ansi, codePage));
}

EntryVerdict Decide(const ManifestEntry& entry, const fs::path& installed, unsigned codePage) {
    EntryVerdict verdict;
    verdict.entry = entry;
    if (!IsInstallableFileName(CodePageToUtf16(entry.file, codePage))) {
        verdict.outcome = EntryOutcome::Skipped;
        verdict.reason = "a \"..\" component, a component of only dots and spaces, or a \":\"";
        return verdict;
    }
    // Windows resolves a device name to the device, outside the folder, and the updater skips such a name.
    for (const std::u16string& component : SplitName(CodePageToUtf16(entry.file, codePage))) {
        if (IsWindowsDeviceName(component)) {
            verdict.outcome = EntryOutcome::Skipped;
            verdict.reason = "\"" + Utf16ToUtf8(component) + "\" names a device on Windows";
            return verdict;
        }
    }
    // The updater keeps its serial floor in this file, and no manifest may replace it.
    const std::string folder = (installed / "").string();
    if (NamesSerialStore(folder, folder + entry.file)) {
        verdict.outcome = EntryOutcome::Skipped;
        verdict.reason = std::string("the updater's own ") + kSerialStoreName + ", which no manifest entry may replace";
        return verdict;
    }
    const InstalledPath where = Locate(installed, entry.file, codePage);
    std::error_code error;
    const bool isFile = fs::is_regular_file(where.path, error);
    const bool isFolder = fs::is_directory(where.path, error);
    const std::string current = isFile ? ReleaseFileVersion(where.path) : std::string();
    const bool queued = ShouldQueueEntry(isFile, current, entry.version);
    verdict.outcome = queued ? EntryOutcome::Queued : EntryOutcome::NotQueued;
    const std::string offered = Shown(entry.version, codePage);
    if (!isFile)
        verdict.reason = isFolder ? "a folder stands at its path" : "not installed";
    else if (queued)
        verdict.reason = "installed " + current + ", offered " + offered;
    else if (current.empty())
        verdict.reason = "the installed file has no version the updater can read, so it is never replaced";
    else if (entry.version.empty())
        verdict.reason = "no version offered, so an installed copy is never replaced";
    else
        verdict.reason = "installed " + current + " is the version offered";
    if (!queued)
        return verdict;

    if (!isFile) {
        std::string why;
        if (!where.windowsProblem.empty())
            why = "Windows cannot hold the name: " + where.windowsProblem;
        else if (!where.parentIsFolder)
            why = "its folder does not exist in the installed folder, and the updater creates no folders";
        else if (isFolder)
            why = "a folder stands at its path";
        // A name with a dot gets a placeholder file at its path while its row is added, for the shell's icon.
        if (!why.empty() && entry.file.find('.') != std::string::npos) {
            verdict.stopsHere = true;
            verdict.problem = why + "; the updater cannot add its row and reads no further entry";
        } else if (!why.empty()) {
            verdict.problem = why + "; its download cannot be written";
        }
    }
    if (verdict.problem.empty() && entry.url.empty())
        verdict.problem = "no url: its download fails at once";
    // As the updater chooses: only a file pinned by both, never empty, is made from a patch of the installed copy.
    if (isFile && !entry.patches.empty() && !entry.sha256.empty() && !entry.size.empty() && entry.size != "0") {
        const std::string installedHash = FileSizeAndSha256(where.path).sha256;
        for (const ManifestPatch& patch : entry.patches) {
            if (patch.from == installedHash) {
                verdict.patchBytes = std::stoll(patch.size);
                verdict.reason += ", by a patch of " + patch.size + " bytes instead of " + entry.size;
                break;
            }
        }
    }
    return verdict;
}

} // namespace

ManifestReading ReadManifest(std::string_view utf8, unsigned codePage) {
    ManifestReading reading;
    if (!DecodeUtf8(utf8)) {
        reading.stop = "the manifest is not UTF-8 by the updater's rules: it reads it as empty and finds no entry";
        return reading;
    }
    try {
        const auto doc = ParseManifest(Utf8ToCodePage(utf8, codePage));
        const std::int32_t count = GetEntryCount(doc);
        for (std::int32_t i = 0; i < count; ++i) {
            ManifestEntry entry;
            entry.file = TrimControl(GetEntryAttr(doc, i, "file"));
            entry.version = TrimControl(GetEntryAttr(doc, i, "version"));
            entry.url = TrimControl(GetEntryAttr(doc, i, "url"));
            const ExpectedFile pins = ReadExpectedFile(doc, i);
            if (pins.size)
                entry.size = std::to_string(*pins.size);
            if (pins.sha256)
                entry.sha256 = ToHex(*pins.sha256);
            for (const PatchOffer& offer : ReadPatchOffers(doc, i))
                entry.patches.push_back(
                    {ToHex(offer.from), offer.url, std::to_string(*offer.patch.size), ToHex(*offer.patch.sha256)});
            reading.entries.push_back(std::move(entry));
        }
    } catch (const ManifestError& e) {
        reading.stop = std::string(e.what()) + "; the updater reads no further entry";
    }
    return reading;
}

bool CheckReport::Clean() const {
    if (!stop.empty())
        return false;
    for (const EntryVerdict& verdict : verdicts)
        if (!verdict.problem.empty())
            return false;
    return true;
}

CheckReport CheckManifest(std::string_view utf8, const fs::path& installed, unsigned codePage) {
    CheckReport report;
    ManifestReading reading = ReadManifest(utf8, codePage);
    report.stop = std::move(reading.stop);
    report.unread = reading.entries.size();
    for (const ManifestEntry& entry : reading.entries) {
        EntryVerdict verdict = Decide(entry, installed, codePage);
        if (verdict.outcome == EntryOutcome::Queued) {
            report.upToDate = false;
            if (!verdict.stopsHere) {
                ++report.rows;
                report.patched += verdict.patchBytes.has_value();
                report.fetchBytes += verdict.patchBytes.value_or(entry.size.empty() ? 0 : std::stoll(entry.size));
            }
        }
        const bool stops = verdict.stopsHere;
        report.verdicts.push_back(std::move(verdict));
        --report.unread;
        if (stops) {
            report.stop.clear(); // whatever was wrong further on, the updater never gets there
            break;
        }
    }
    return report;
}
