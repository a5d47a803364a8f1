#pragma once
#include "update/sink/download_sink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A test sink: a growable in-memory byte buffer for one downloaded file, holding at most a set size. It never copies
// what it holds: it grows by adding blocks, the first of them sized by Reserve when that was called while empty, so a
// file needs about its own size in memory. Memory comes from AllocateBlock, so that a failure is a clean
// std::bad_alloc and never depends on how operator new reports it.
class DownloadBuffer : public DownloadSink {
public:
    // The most a buffer holds by default: far beyond any file the updater installs.
    static constexpr std::int64_t kDefaultMaxSize = std::int64_t{1} << 30;

    explicit DownloadBuffer(std::int64_t maxSize = kDefaultMaxSize) : maxSize_(maxSize) {}
    DownloadBuffer(const DownloadBuffer&) = delete;
    DownloadBuffer& operator=(const DownloadBuffer&) = delete;

    // Empties the buffer and gives its memory back.
    void Clear();
    // The number of bytes held.
    std::int64_t Size() const { return size_; }
    // When empty, takes memory for the first `length` bytes, up to one block's worth: a length is only what a
    // header announced, and memory follows what arrives. Throws std::length_error, taking nothing, when `length`
    // is beyond what the buffer holds, and std::bad_alloc when the memory cannot be had.
    void Reserve(std::int64_t length);
    // Empties the buffer, then reserves `length` bytes when it is known.
    void Begin(std::int64_t length) override;
    // Appends bytes. Throws std::length_error, adding none of them, when they would take the buffer past what it
    // holds, and std::bad_alloc when memory runs out; either way the bytes held before stay.
    void Append(std::string_view bytes) override;
    // Empties the buffer for a body that starts over.
    bool Restart() override {
        Clear();
        return true;
    }
    // The content in order, as views of its blocks (none empty), valid until the buffer next changes; ready for
    // WriteFileAtomically.
    std::vector<std::string_view> Pieces() const;
    // The content as one string.
    std::string Content() const;

private:
    struct BlockDeleter {
        void operator()(char* p) const;
    };
    struct Block {
        std::unique_ptr<char, BlockDeleter> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    void AddBlock(std::size_t capacity);

    std::vector<Block> blocks_;
    std::int64_t size_ = 0;
    std::int64_t maxSize_;
};
