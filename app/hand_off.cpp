#include "app/hand_off.h"

#include <windows.h>

UniqueKernelHandle StartProgramIfFile(const std::wstring& path) {
    if (path.empty())
        return {};
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};

    // The program name is given separately and the command line holds only that name, quoted: the started
    // program sees no arguments, and nothing in the path is ever read as one.
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return {};
    CloseHandle(process.hThread);
    return UniqueKernelHandle(process.hProcess);
}
