#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "update/trust/expected_file.h"

// A file of a release that arrived and passed its pinned entry's checks while another row kept the release from
// being installed: carried to the next run, which stages it instead of fetching it again while the entry is the
// same. Beside the installed file, in the updater's own folder only: "~upd" + NameDigits(file name) + ".ver" holds
// the bytes, ".vrc" the entry they passed (file name, URL, size, sha256). Only a pinned entry's file is carried:
// nothing else could prove, in the next run, that the bytes are still the entry's.

// The carried files of a folder, as the run's sweep found them (RemoveUnclaimedCarriedFiles): the disk is asked
// only about those, since under Wine every name that is not in a folder costs a scan of the whole folder.
using CarriedFiles = std::set<std::string, std::less<>>;

// Whether `fileName` (relative to the updater's folder) names a file of the folder itself, the only ones carried.
bool CanCarry(std::string_view fileName, const ExpectedFile& expected);
// Carries the checked file at `stagedPath` (a scratch file beside the installed one) for the entry, in place of
// whatever was carried for the name. Never throws: a file that cannot be carried is fetched again.
void CarryVerifiedFile(const std::string& folder, const std::string& fileName, const std::string& url,
                       const ExpectedFile& expected, const std::string& stagedPath);
// The file carried for this very entry, its SHA-256 checked again, under a fresh scratch name beside the installed
// file: its path. Nothing when none was carried for the name; when one was for another entry, or its bytes no
// longer pass, it is removed. `present` is kept up to date.
std::optional<std::string> TakeCarriedFile(const std::string& folder, const std::string& fileName,
                                           const std::string& url, const ExpectedFile& expected, CarriedFiles& present);
// Removes from `folder` what was carried for files none of `claimed` names (the files the manifest queues); returns
// the carried files that stay.
CarriedFiles RemoveUnclaimedCarriedFiles(const std::string& folder, const std::vector<std::string>& claimed);
