/*
 * Implements FileReplacement's per-system steps with POSIX calls: the temporary file is created
 * under a fresh scratch name in the target's folder, written through a descriptor, fsynced, and
 * renamed over the target, which replaces it in one step because both lie in the same folder. The
 * Temporary record owns the descriptor and unlinks the file when destroyed unless it was placed or
 * staged. Leftover clearing scans a folder for "~upd" names and unlinks regular files the
 * predicate picks, and RemoveLeftoverFilesOnce remembers each folder by its resolved path under a
 * mutex.
 */
#include "update/install/file_replacement.h"

#include "update/install/leftover_name.h"
#include "update/os/unique_fd_posix.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowWriteError(const char* what, int code = errno) {
    throw FileWriteError(code, std::generic_category(), what);
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    // A target without a slash lies in the working folder, so "./" keeps the temporary beside it.
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // When realpath fails, as for a folder that does not exist, the text itself is used as the
    // key.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Creates a new file of our scratch-name shape in `folder`, never one that exists.
std::string CreateScratchFile(const std::string& folder, UniqueFd* opened) {
    // Up to seventeen attempts, each with a new name; only a name collision (EEXIST) retries, any
    // other error throws at once.
    for (int attempt = 0;; ++attempt) {
        std::string path = folder + NewLeftoverName(LeftoverKind::temporary);
        // An installed file is readable like any other.
        opened->reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (*opened)
            return path;
        if (errno != EEXIST || attempt == 16)
            ThrowWriteError("create temporary file");
    }
}

} // namespace

struct FileReplacement::Temporary {
    std::string path;
    UniqueFd fd;
    bool placed = false;

    // Runs when the FileReplacement ends without a Commit or Stage that set placed, removing the
    // unfinished file.
    ~Temporary() {
        fd.reset();
        if (!placed)
            ::unlink(path.c_str());
    }
};

FileReplacement::FileReplacement(std::string target, std::function<void()> beforeCreate)
    : target_(std::move(target)), beforeCreate_(std::move(beforeCreate)) {}

FileReplacement::~FileReplacement() = default;

void FileReplacement::CreateTemporary() {
    const std::string folder = FolderOf(target_);
    // Leftovers are cleared before this run's own temporary file exists, so it cannot be among
    // those removed.
    RemoveLeftoverFilesOnce(folder);
    auto temporary = std::make_unique<Temporary>();
    temporary->path = CreateScratchFile(folder, &temporary->fd);
    temporary_ = std::move(temporary);
}

void FileReplacement::WriteTemporary(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(temporary_->fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ThrowWriteError("write temporary file");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void FileReplacement::FlushTemporary() {
    if (::fsync(temporary_->fd.get()) != 0)
        ThrowWriteError("flush temporary file");
}

void FileReplacement::EmptyTemporary() {
    // Truncating leaves the file offset where it was; the seek puts the next write at the start.
    if (::ftruncate(temporary_->fd.get(), 0) != 0 || ::lseek(temporary_->fd.get(), 0, SEEK_SET) != 0)
        ThrowWriteError("empty temporary file");
}

void FileReplacement::Commit() {
    if (!temporary_)
        return;
    FlushTemporary();
    // A failed close throws before the rename, so the target stays as it was and the destructor
    // removes the temporary.
    if (temporary_->fd.close() != 0)
        ThrowWriteError("close temporary file");
    if (::rename(temporary_->path.c_str(), target_.c_str()) != 0)
        ThrowWriteError("replace file");
    // Set only after the rename succeeded; on any throw above the destructor still unlinks the
    // temporary.
    temporary_->placed = true;
}

std::string FileReplacement::Stage() {
    if (!temporary_)
        return {};
    Flush();
    if (temporary_->fd.close() != 0)
        ThrowWriteError("close temporary file");
    // Marked placed so the destructor leaves the staged file for whoever moves it by name; Flush
    // fsyncs only what slices did not already cover.
    temporary_->placed = true;
    return temporary_->path;
}

// A rename by name costs no more than one by descriptor here: nothing is kept open.
std::string FileReplacement::StageForMove() {
    return Stage();
}

void FileReplacement::MoveStaged(const std::string& to) {
    // RENAME_NOREPLACE fails instead of overwriting an existing `to`, so the file then stays under
    // its scratch name.
    if (::renameat2(AT_FDCWD, temporary_->path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        ThrowWriteError("rename in release commit");
}

void FileReplacement::CloseStaged() {}

void RemoveLeftoverFiles(const std::string& folder) {
    RemoveScratchFilesWhere(folder, IsLeftoverName);
}

void RemoveScratchFilesWhere(const std::string& folder, const std::function<bool(std::string_view name)>& remove) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // The prefix test comes first, so the predicate sees only names starting with "~upd".
        if (!name.starts_with("~upd") || !remove(name))
            continue;
        struct stat info;
        std::string path = folder + entry->d_name;
        // lstat does not follow links, so a symbolic link, folder or other non-regular entry of a
        // matching name stays; unlink failures are ignored.
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(path.c_str());
    }
}

void RemoveLeftoverFilesOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleared;
    std::lock_guard lock(mutex);
    // insert reports whether the resolved path is new, so two spellings of one folder scan once;
    // the mutex is held through the scan.
    if (cleared.insert(RealPath(folder)).second)
        RemoveLeftoverFiles(folder);
}
