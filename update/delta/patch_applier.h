#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "update/crypto/sha256_apart.h"
#include "update/delta/patch_format.h"
#include "update/sink/download_sink.h"

// A patch that cannot make the new file: not a patch, made from another old file, damaged, cut short, or making
// other bytes than its head promises. Never shown to the user: the whole file is fetched instead.
class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The installed file, read by offset while a patch is applied.
class OldFileReader {
public:
    virtual ~OldFileReader() = default;
    // The `size` bytes from `offset`, there while the reader lives: read in place, not copied. Throws PatchError
    // when the file does not hold them.
    virtual std::string_view BytesAt(std::uint64_t offset, std::size_t size) = 0;
};

struct PatchApplierBuffers;

// A file as a patch names it: its size and hash.
struct FileIdentity {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

// Applies a patch as its bytes arrive (a sink for the patch's download), reading the old file by offset and
// passing the new file's bytes in order to `output`, whose Begin gets the new size once the head is read. It holds
// one block of the patch at a time, so memory does not grow with either file. `oldFile` is the installed file as
// hashed before the patch was chosen, `newFile` the file wanted: Append throws PatchError for a head that names
// another of either and for any damage, before `output` sees a byte of the damaged block; exceptions of `output`
// and `old` pass through. What `output` gets is proven by Finish alone: no other check of it is needed.
class PatchApplier : public DownloadSink {
public:
    PatchApplier(OldFileReader& old, const FileIdentity& oldFile, const FileIdentity& newFile, DownloadSink& output);
    ~PatchApplier() override;
    PatchApplier(const PatchApplier&) = delete;
    PatchApplier& operator=(const PatchApplier&) = delete;

    void Begin(std::int64_t) override {}
    void Append(std::string_view bytes) override;
    // Must follow the last Append: throws PatchError unless the patch ended after its last block and made exactly
    // the new file wanted, size and hash.
    void Finish();

private:
    void TakeHead();
    void ApplyBlock(const PatchBlockHead& block, std::string_view coded);
    // Passes a made block on to `output` and the hash, which takes it and leaves another buffer in its place.
    void Emit(std::string& block);

    OldFileReader& old_;
    FileIdentity oldFile_;
    FileIdentity newFile_;
    DownloadSink& output_;
    std::unique_ptr<PatchApplierBuffers> buffers_; // the buffers, left for the next applier when this one is done
    std::optional<PatchHead> head_;
    std::uint64_t oldPosition_ = 0;
    std::uint64_t made_ = 0;
    std::optional<Sha256Apart> madeHash_; // the applier makes bytes faster than the system hashes them
};
