/*
 * Asks the shell for the local application data folder, makes the Vornik folder below it when
 * absent, and returns the log's full path converted to ANSI.
 */
#include "app/run_log_path.h"

#include "update/text/ansi_text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <system_error>

namespace {

struct TaskMemoryFree {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

} // namespace

std::string RunLogPath() {
    wchar_t* found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &found);
    // Owned before the result is checked, so the shell's buffer is also freed when the call fails
    // and this throws.
    const std::unique_ptr<wchar_t, TaskMemoryFree> localAppData(found);
    if (FAILED(result))
        throw std::system_error(static_cast<int>(result), std::system_category(), "SHGetKnownFolderPath");
    const std::wstring folder = std::wstring(localAppData.get()) + L"\\Vornik";
    // An existing folder is no failure.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateDirectory");
    return WideToAnsi(folder + L"\\updater.log");
}
