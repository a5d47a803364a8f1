#include "update/os/folder_lock.h"

#include "update/os/full_path.h"
#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

#include <cstdint>
#include <system_error>

namespace {

// A folder can take no lock of its own on Windows: the lock is a mutex named after the folder's full path in
// one case, hashed because a path may be longer than a name and holds backslashes, which a name may not.
std::wstring MutexName(const std::string& folder) {
    std::wstring path = FullPathName(AnsiToWide(folder));
    if (path.empty())
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "folder lock");
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    std::wstring name = L"Local\\vornik-folder-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    return name;
}

} // namespace

struct FolderLock::Held {
    UniqueKernelHandle mutex;
    bool owned = false;
    ~Held() {
        if (owned)
            ReleaseMutex(mutex.get());
    }
};

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds longestWait)
    : held_(std::make_unique<Held>()) {
    held_->mutex.reset(CreateMutexW(nullptr, FALSE, MutexName(folder).c_str()));
    if (!held_->mutex)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "folder lock");
    // Taken by a process that then died counts as free: the system let go of it for the dead one.
    const DWORD wait = WaitForSingleObject(held_->mutex.get(), static_cast<DWORD>(longestWait.count()));
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        throw std::system_error(static_cast<int>(wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError()),
                                std::system_category(), "folder lock");
    held_->owned = true;
}

FolderLock::~FolderLock() = default;
