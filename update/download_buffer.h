#pragma once
#include "update/download_sink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// A growable in-memory byte buffer for one downloaded file. It never copies what it holds: it grows by adding
// blocks, or holds one block of exactly the announced length once Reserve was called on it while empty, so
// a file needs about its own size in memory. Memory comes from AllocateBlock, so that a failure is a clean
// std::bad_alloc and never depends on how operator new reports it.
class DownloadBuffer : public DownloadSink {
public:
    DownloadBuffer() = default;
    DownloadBuffer(const DownloadBuffer&) = delete;
    DownloadBuffer& operator=(const DownloadBuffer&) = delete;

    // Empties the buffer and gives its memory back.
    void Clear();
    // The number of bytes held.
    std::int64_t Size() const { return size_; }
    // When empty, takes memory for `length` bytes at once. Throws std::bad_alloc when it cannot be had.
    void Reserve(std::int64_t length);
    // Empties the buffer, then reserves `length` bytes when it is known.
    void Begin(std::int64_t length) override;
    // Appends bytes. Throws std::bad_alloc when memory runs out; the bytes held before stay.
    void Append(std::string_view bytes) override;
    // The content in order, as views of its blocks (none empty), valid until the buffer next changes; ready for
    // WriteFileAtomically.
    std::vector<std::string_view> Pieces() const;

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
};
