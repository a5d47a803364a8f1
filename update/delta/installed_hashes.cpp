/*
 * Hashes asked-for installed files on one worker thread, smallest expected size first, and passes
 * each result to callers through a per-path Entry. Ask registers and queues under the mutex, and
 * HashQueued hashes outside the lock, stores the identity and then sets the event that Get waits
 * on. Entries stay in entries_ while the object lives, so the raw pointers in queue_ stay valid.
 */
#include "update/delta/installed_hashes.h"

#include "update/delta/installed_file.h"

namespace {

// Any failure to open, map or hash becomes nothing, so the worker never throws.
std::optional<FileIdentity> HashOf(const std::string& path, const std::atomic<bool>* stop) {
    try {
        return InstalledFile(path).Identity(stop);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

InstalledHashes::~InstalledHashes() {
    stopping_ = true;
    queued_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void InstalledHashes::Ask(const std::string& path, std::int64_t expectedBytes) {
    {
        const std::lock_guard lock(mutex_);
        auto& entry = entries_[path];
        // A path already asked for is neither queued nor hashed again.
        if (entry)
            return;
        entry = std::make_unique<Entry>();
        queue_.emplace(expectedBytes, std::pair(path, entry.get()));
        if (!worker_.joinable())
            worker_ = std::thread([this] { HashQueued(); });
    }
    queued_.notify_one();
}

std::optional<FileIdentity> InstalledHashes::Get(const std::string& path, const DoneEvent::Park& park) {
    Entry* entry = nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = entries_.find(path); found != entries_.end())
            entry = found->second.get();
    }
    if (!entry)
        return HashOf(path, nullptr);
    entry->hashed.Wait(park);
    // Written before the event was set, and never again.
    return entry->identity;
}

void InstalledHashes::HashQueued() noexcept {
    for (;;) {
        std::pair<std::string, Entry*> next;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            // begin() holds the smallest expected size, and equal sizes come out in the order they
            // were asked.
            next = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
        }
        next.second->identity = HashOf(next.first, &stopping_);
        next.second->hashed.Set();
    }
}
