#include "update/install/file_replacement.h"

void FileReplacement::Open() {
    if (temporary_)
        return;
    if (beforeCreate_)
        beforeCreate_();
    CreateTemporary();
}

void FileReplacement::Append(std::string_view bytes) {
    if (bytes.empty())
        return;
    Open();
    WriteTemporary(bytes);
    unflushed_ += bytes.size();
    if (flushInSlices_ && unflushed_ >= kFlushSliceBytes) {
        FlushTemporary();
        unflushed_ = 0;
    }
}

bool FileReplacement::Restart() {
    if (temporary_)
        EmptyTemporary();
    unflushed_ = 0;
    return true;
}

void FileReplacement::Flush() {
    if (!temporary_ || unflushed_ == 0)
        return;
    FlushTemporary();
    unflushed_ = 0;
}

void FileReplacement::CommitAs(std::string path) {
    target_ = std::move(path);
    Commit();
}
