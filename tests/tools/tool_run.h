#pragma once
// What the tests of the manifest tool share: a run of the tool in-process, and whole files as text.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/manifest_tool/tool.h"

struct ToolRun {
    int code;
    std::string out, err;
};

inline ToolRun Tool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunManifestTool(args, out, err);
    return {code, out.str(), err.str()};
}

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes `bytes` as the whole file, making its folder first.
inline void Put(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
