#pragma once
#include <cstdint>
#include <string_view>

// Where a downloaded body goes. The client calls Begin once the final answer's head has been read, then Append
// with the decoded body in order. Either may throw to stop the transfer: the download then fails with that
// exception, and no further byte of the body is read.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // `length` is the decoded body's length when the answer states it (a Content-Length on an answer without
    // content coding), otherwise -1. Nothing of the body has been read yet.
    virtual void Begin(std::int64_t length) = 0;
    virtual void Append(std::string_view bytes) = 0;
};
