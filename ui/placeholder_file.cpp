#include "ui/placeholder_file.h"

#include "ui/last_error.h"

PlaceholderFile::PlaceholderFile(const std::string& path) {
    // CREATE_NEW, not CREATE_ALWAYS: a file that appeared since the caller looked must not be emptied and then
    // deleted as if it were ours. Delete-on-close rather than a delete by path afterwards: the kernel closes a
    // dead process's handles, a destructor that never runs deletes nothing.
    file_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file_) {
        ThrowLastError("CreateFile(placeholder)");
    }
}
