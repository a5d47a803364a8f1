#pragma once
#include <span>
#include <string>
#include <string_view>
#include <system_error>

// Replaces the file at `path` (ANSI) so that it holds exactly the concatenated `pieces`: they are written to a
// new temporary file in the same folder, flushed, and moved over the target in one step (see FileReplacement). On any
// failure the temporary file is removed and the target is left as it was. Throws std::system_error carrying the
// system's error code.
void WriteFileAtomically(const std::string& path, std::span<const std::string_view> pieces);
