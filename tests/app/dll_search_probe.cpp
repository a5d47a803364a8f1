// Loads each DLL named on its command line as the delay-load helper of mingw-w64 does (LoadLibraryA with the
// bare name, __delayLoadHelper2) and prints where each came from, one "NAME<tab>PATH" line each; with
// "restricted", after the updater's own restriction of the search, as the updater runs.
//
//   dll_search_probe restricted|unrestricted NAME...     exit code 0 when every DLL loaded
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/dll_search.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dll_search_probe restricted|unrestricted NAME...\n");
        return 2;
    }
    if (std::strcmp(argv[1], "restricted") == 0) {
        RestrictDllSearchToSystem32();
    }
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        char path[MAX_PATH] = {};
        const HMODULE module = LoadLibraryA(argv[i]);
        if (module == nullptr || GetModuleFileNameA(module, path, MAX_PATH) == 0) {
            std::printf("%s\t(not loaded: %lu)\n", argv[i], GetLastError());
            ++failed;
            continue;
        }
        std::printf("%s\t%s\n", argv[i], path);
    }
    return failed == 0 ? 0 : 1;
}
