#pragma once
#include <string>
#include <string_view>

// The patch that makes `newFile` from `oldFile` (update/delta/patch_format.h): their suffix-sort difference,
// cut into blocks of the new file, each block's steps, differences and extra bytes coded by zlib at its best
// compression. Throws std::length_error for files above kMaxDiffInput.
std::string MakePatch(std::string_view oldFile, std::string_view newFile);
