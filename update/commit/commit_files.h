#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/crypto/sha256.h"

// The file operations a release commit is made of, per system, on ANSI paths. Each rename is one system call by
// path and never replaces a file; a failure of one that must succeed throws FileWriteError with the system's code.

bool CommitFileExists(const std::string& path);
// Renames `from` to `to`, which must not exist. A running executable can be renamed (not replaced or removed) on
// Windows, so the updater's own file goes aside and back by this too.
void RenameCommitFile(const std::string& from, const std::string& to);
// Copies `from` to `to`, which must not exist: the last way to give a name its old bytes back when the rename is
// refused.
void CopyCommitFile(const std::string& from, const std::string& to);
// Removes the file when it is there; false when it stays (in use, say).
bool RemoveCommitFile(const std::string& path);
// The file's size in bytes; nothing when it is not there.
std::optional<std::int64_t> CommitFileSize(const std::string& path);
// The SHA-256 of the file's bytes; nothing when it cannot be read.
std::optional<Sha256Digest> HashOfCommitFile(const std::string& path);
// The whole text of a small file; nothing when there is none. Throws FileWriteError when there is one that cannot
// be read: a journal or a record taken for absent would be acted on as if it said nothing.
std::optional<std::string> ReadCommitFile(const std::string& path);
// Makes the file hold `text` (made, or emptied first), flushed to the disk before returning. Not atomic: a reader
// must tell a whole text from a cut one.
void WriteCommitFile(const std::string& path, std::string_view text);
// Appends `text` and flushes it to the disk before returning.
void AppendToCommitFile(const std::string& path, std::string_view text);
// Whether `path`, once the system resolves it, names the file `name` of `folder` (a path ending in a separator):
// in any case, with the trailing dots and blanks Windows drops, by its short (8.3) name too on Windows.
bool NamesCommitRecord(const std::string& folder, std::string_view name, const std::string& path);
// `name` (relative to `folder`) as the installed file is called, when it is there under a short (8.3) alias: the new
// file must take the long name, which shortcuts use (Windows; natively `name` itself).
std::string CommitLongName(const std::string& folder, const std::string& name);
// What an installed name holds before the commit: no file, or a file that may or may not be replaced (read-only, on
// Windows).
enum class InstalledFile { missing, writable, readOnly };
// The state of each of `paths`, in their order. On Windows each folder is listed once for all of its names: under
// Wine every lookup of a name that is not there reads the whole folder, and a new release's names are mostly not.
std::vector<InstalledFile> StatesOfInstalledFiles(const std::vector<std::string>& paths);
