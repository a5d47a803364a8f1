#pragma once
#include <string_view>

// Whether a manifest entry's file is queued for replacement. A missing file (nothing at the installed path, or a
// folder) is always queued. A present file is queued only when both version texts are non-empty and differ,
// compared whole and byte for byte: versions are never compared as numbers, so any offered change wins.
bool ShouldQueueEntry(bool fileExists, std::string_view curVersion, std::string_view newVersion);
