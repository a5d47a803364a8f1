#include "tools/manifest_tool/whole_file.h"

#include <fstream>
#include <iterator>

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    // Through an iterator, not `<< rdbuf()`, which reports an empty file as a failed read.
    std::ifstream file(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), {});
    if (!file.is_open() || file.bad())
        return std::nullopt;
    return text;
}
