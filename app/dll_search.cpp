// Where the updater's DLLs may come from. Its folder is written by whatever the update service names, and
// anyone who can write there could plant a DLL (version.dll, secur32.dll, ...) that the loader would otherwise
// take from the application folder before System32. So no DLL is looked for in that folder.
#include <windows.h>

#include "app/dll_search.h"

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 LoadConfig() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof config;
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32; // DependentLoadFlags, under its older header name
    return config;
}

} // namespace

// The loader reads the load configuration by this name before any code runs: DependentLoadFlags limits the
// search for the executable's own imports to System32 on Windows 10 1607 and later; earlier Windows and Wine's
// loader ignore it and look in the executable's folder first.
extern "C" __attribute__((used)) constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = LoadConfig();

void RestrictDllSearchToSystem32() {
    // Looked up, not imported: without it (Windows 7 before KB2533623) the program must still start.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set)
        set(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L""); // takes the current folder out of the older search order as well
}
