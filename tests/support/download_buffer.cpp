/*
 * Downloaded bytes are kept in order across blocks of growing size. Begin or Reserve may size the
 * first block from an announced length, Append fills the last block and adds another when it is
 * full, and Pieces or Content read everything back.
 */
#include "tests/support/download_buffer.h"

#include "tests/support/block_memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Blocks grow with the content, so a body of unknown length takes few blocks, and are capped so that the
// unused tail of the last one stays small next to the file.
constexpr std::size_t kFirstBlockBytes = 64 * 1024;
constexpr std::size_t kMaxBlockBytes = 16 * 1024 * 1024;

} // namespace

// The blocks came from AllocateBlock, so they must go back through FreeBlock.
void DownloadBuffer::BlockDeleter::operator()(char* p) const {
    FreeBlock(p);
}

void DownloadBuffer::Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
}

void DownloadBuffer::AddBlock(std::size_t capacity) {
    blocks_.reserve(blocks_.size() + 1);
    std::unique_ptr<char, BlockDeleter> data(AllocateBlock(capacity));
    if (!data)
        throw std::bad_alloc();
    blocks_.push_back(Block{std::move(data), capacity, 0});
}

void DownloadBuffer::Reserve(std::int64_t length) {
    // Only an empty buffer is presized, and a zero or negative length, as for an unknown body,
    // reserves nothing.
    if (size_ != 0 || !blocks_.empty() || length <= 0)
        return;
    if (length > maxSize_)
        throw std::length_error("announced length beyond what the download buffer holds");
    // A 10 KiB announcement takes one 10 KiB block, while a 100 MiB one takes 16 MiB and the rest
    // follows as bytes arrive.
    AddBlock(static_cast<std::size_t>(std::min<std::int64_t>(length, kMaxBlockBytes)));
}

void DownloadBuffer::Begin(std::int64_t length) {
    Clear();
    Reserve(length);
}

void DownloadBuffer::Append(std::string_view bytes) {
    // size_ never passes maxSize_, so the difference is never negative, and the check runs before
    // any byte is copied.
    if (bytes.size() > static_cast<std::uint64_t>(maxSize_ - size_))
        throw std::length_error("download beyond what the buffer holds");
    while (!bytes.empty()) {
        if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
            auto held = static_cast<std::size_t>(size_);
            // Each new block matches what is already held, kept between 64 KiB and 16 MiB: 64 KiB,
            // 64 KiB, then 128 KiB, so the total doubles until the cap.
            AddBlock(std::clamp(held, kFirstBlockBytes, kMaxBlockBytes));
        }
        Block& last = blocks_.back();
        std::size_t take = std::min(bytes.size(), last.capacity - last.used);
        std::memcpy(last.data.get() + last.used, bytes.data(), take);
        last.used += take;
        size_ += static_cast<std::int64_t>(take);
        bytes.remove_prefix(take);
    }
}

std::vector<std::string_view> DownloadBuffer::Pieces() const {
    std::vector<std::string_view> pieces;
    for (const Block& block : blocks_)
        if (block.used > 0)
            pieces.emplace_back(block.data.get(), block.used);
    return pieces;
}

std::string DownloadBuffer::Content() const {
    std::string content;
    for (auto piece : Pieces())
        content.append(piece);
    return content;
}
