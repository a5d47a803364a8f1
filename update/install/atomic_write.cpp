#include "update/install/atomic_write.h"

#include "update/install/file_replacement.h"

void WriteFileAtomically(const std::string& path, std::span<const std::string_view> pieces) {
    FileReplacement file(path);
    // Without this, no pieces or only empty ones would leave the target untouched instead of
    // emptying it.
    file.Open();
    for (std::string_view piece : pieces)
        file.Append(piece);
    file.Commit();
}
