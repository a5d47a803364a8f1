#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/manifest_tool/manifest_writer.h"

// What the updater would do with a manifest and an installed folder, found with the updater's own parse,
// trimming, name check and decision rule. Entry texts are ANSI in the given code page; messages are UTF-8.

struct ManifestReading {
    std::vector<ManifestEntry> entries; // trimmed, in manifest order
    std::string stop;                   // why the updater reads no further entries; empty when it read them all
};

// The entries an updater with Windows code page `codePage` reads from the answer `utf8`. (A character reference
// from 128 up is converted to this machine's ANSI code page, as the parse always does.)
ManifestReading ReadManifest(std::string_view utf8, unsigned codePage);

enum class EntryOutcome { Queued, NotQueued, Skipped };

struct EntryVerdict {
    ManifestEntry entry;
    EntryOutcome outcome = EntryOutcome::NotQueued;
    std::string reason;
    std::string problem;                    // what goes wrong for the updater with this entry; empty when nothing does
    bool stopsHere = false;                 // the updater cannot add its row and reads no later entry
    std::optional<std::int64_t> patchBytes; // fetched as a patch of this size: one is made from the installed file
};

struct CheckReport {
    std::vector<EntryVerdict> verdicts; // up to the entry at which the updater stops
    std::string stop;                   // as ManifestReading::stop
    std::size_t unread = 0;             // entries after one at which the updater stops
    std::size_t rows = 0;               // files the updater would download
    std::size_t patched = 0;            // of them, those it would make from a patch
    std::int64_t fetchBytes = 0;        // what those downloads fetch: patches, and whole files by their size
    bool upToDate = true;               // the updater would report that nothing needs replacing
    bool Clean() const;                 // no problem and no stop
};

// Checks the manifest against the folder `installed` (the updater's own folder), naming files there as Windows
// does: whatever the case of their letters. Throws std::runtime_error when a conversion cannot run.
CheckReport CheckManifest(std::string_view utf8, const std::filesystem::path& installed, unsigned codePage);
