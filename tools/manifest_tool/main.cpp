#include <iostream>
#include <string>
#include <vector>

#include "tools/manifest_tool/tool.h"

#ifdef _WIN32
#include <windows.h>

// Wide arguments, so that paths in any script reach the tool whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(length > 0 ? length - 1 : 0, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    return RunManifestTool(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    return RunManifestTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
