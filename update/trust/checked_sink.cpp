/*
 * Checks a download against the entry's pinned size and hash as it passes through to another sink.
 * The constructor refuses an entry already marked refused. Begin and Append hold the stated length
 * and the running count to the size, Append feeds the hash, and Finish checks the final count and
 * digest. Restart clears the count and the hash only when the inner sink restarts.
 */
#include "update/trust/checked_sink.h"

#include <string>

CheckedSink::CheckedSink(DownloadSink& inner, const ExpectedFile& expected) : inner_(inner), expected_(expected) {
    if (expected_.refused)
        throw DownloadMismatch("the entry does not pin its file with a valid size and sha256");
    hash_.emplace();
}

void CheckedSink::Begin(std::int64_t length) {
    // A negative length means none was stated, so only Append and Finish check it. Example: size
    // 100 and a stated length 120 throw before inner_ begins.
    if (expected_.size && length >= 0 && length != *expected_.size)
        throw DownloadMismatch("the answer's length " + std::to_string(length) + " is not the entry's size " +
                               std::to_string(*expected_.size));
    inner_.Begin(length);
}

void CheckedSink::Append(std::string_view bytes) {
    // Comparing against the room left, rather than against received_ plus the piece, cannot
    // overflow. Example: size 100, 90 received, a 20-byte piece throws, and inner_ never sees it.
    if (expected_.size && static_cast<std::int64_t>(bytes.size()) > *expected_.size - received_)
        throw DownloadMismatch("the body passes the entry's size " + std::to_string(*expected_.size));
    received_ += static_cast<std::int64_t>(bytes.size());
    if (expected_.sha256)
        hash_->Update(bytes);
    inner_.Append(bytes);
}

bool CheckedSink::Restart() {
    if (!inner_.Restart())
        return false;
    // The count and hash reset only after inner_ agrees, so a refused restart leaves them as they
    // were.
    received_ = 0;
    hash_.emplace();
    return true;
}

std::optional<Sha256Digest> CheckedSink::Finish() {
    if (expected_.size && received_ != *expected_.size)
        throw DownloadMismatch("the body ends after " + std::to_string(received_) + " of the entry's " +
                               std::to_string(*expected_.size) + " bytes");
    if (!expected_.sha256)
        return std::nullopt;
    const Sha256Digest digest = hash_->Finish();
    if (digest != *expected_.sha256)
        throw DownloadMismatch("the body's SHA-256 is not the entry's sha256");
    return digest;
}
