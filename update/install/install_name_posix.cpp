#include "update/install/install_name.h"

#include <filesystem>

// Natively there are no drives or devices in a path: a lexical resolution of "." and ".." decides.
bool ResolvesInsideFolder(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    std::string base = fs::absolute(fs::path(folder)).lexically_normal().string();
    std::string full = fs::absolute(fs::path(path)).lexically_normal().string();
    if (base.empty() || base.back() != '/')
        base += '/';
    return full.size() > base.size() && full.compare(0, base.size(), base) == 0;
}
