#include "update/version/file_version.h"

#include <cstdio>
#include <string_view>

std::string FileVersionText(std::uint32_t ms, std::uint32_t ls) {
    char text[sizeof "65535.65535.65535.65535"];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    // All ones is how a failed read shows, so that text means "no version" even for a file that really has it.
    if (std::string_view(text) == "65535.65535.65535.65535")
        return {};
    return text;
}

std::string GetFileVersionString(const std::string& path) {
    const std::uint32_t ms = GetFileVersionMS(path);
    const std::uint32_t ls = GetFileVersionLS(path);
    return FileVersionText(ms, ls);
}
