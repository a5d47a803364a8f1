#include "update/version/file_version.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// One complete pass over the file's version information through the version API.
std::uint32_t ReadVersionWord(const std::string& path, DWORD VS_FIXEDFILEINFO::*word) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return kNoVersionWord;
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data()))
        return kNoVersionWord;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length))
        return kNoVersionWord;
    // The root value comes back as the resource states it, unchecked: a damaged resource can claim a length
    // past the block or none at all. Take it only when a whole VS_FIXEDFILEINFO lies inside the block.
    const auto* at = static_cast<const std::uint8_t*>(value);
    if (length < sizeof(VS_FIXEDFILEINFO) || length > size || at < block.data() ||
        static_cast<std::size_t>(at - block.data()) > size - length)
        return kNoVersionWord;
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, at, sizeof info);
    return info.*word;
}

} // namespace

std::uint32_t GetFileVersionMS(const std::string& path) {
    return ReadVersionWord(path, &VS_FIXEDFILEINFO::dwFileVersionMS);
}

std::uint32_t GetFileVersionLS(const std::string& path) {
    return ReadVersionWord(path, &VS_FIXEDFILEINFO::dwFileVersionLS);
}
