#pragma once
#include <cstdint>
#include <string_view>

// Where a downloaded body goes. The client calls Begin once the final answer's head has been read, then Append
// with the decoded body in order. Either may throw to stop the transfer: the download then fails with that
// exception, and no further byte of the body is read. When the body has to start over from its first byte (a
// server that answered the rest of it with the whole of it), the client calls Restart, then Begin again.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // `length` is the decoded body's length when the answer states it (a Content-Length on an answer without
    // content coding), otherwise -1. Nothing of the body has been read yet.
    virtual void Begin(std::int64_t length) = 0;
    virtual void Append(std::string_view bytes) = 0;
    // Forgets every byte appended so far; false when the sink cannot take its body again (the default), and the
    // download then fails.
    virtual bool Restart() { return false; }
};
