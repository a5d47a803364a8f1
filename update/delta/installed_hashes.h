#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "update/delta/patch_applier.h"
#include "update/os/done_event.h"

// The installed files' sizes and SHA-256s, by which a patch is chosen, hashed one after another on a thread of
// their own from the moment the manifest is read. On the GUI thread the hash of a 10 MB file held everything else
// up for some 60 ms under Wine; apart, it runs beside the check phase's window work and the other rows' patches.
// A file that changes after it was hashed can make a patch be chosen that does not fit: the result's own hash
// then fails, and the whole file is fetched, as for any patch that fails.
class InstalledHashes {
public:
    InstalledHashes() = default;
    // Gives up the file being hashed between its pieces, and waits for the thread.
    ~InstalledHashes();
    InstalledHashes(const InstalledHashes&) = delete;
    InstalledHashes& operator=(const InstalledHashes&) = delete;

    // Queues `path` (ANSI) to be hashed apart; the thread starts with the first. The smallest queued file by
    // `expectedBytes` (the new file's size stands in well for the old one's) is hashed first: the first patches
    // are then applied while the larger files are still being hashed.
    void Ask(const std::string& path, std::int64_t expectedBytes);
    // The size and SHA-256 of `path`, nothing when it cannot be read: hashed apart when it was asked for, waiting
    // through `park` (see DoneEvent) until it is, else hashed here.
    std::optional<FileIdentity> Get(const std::string& path, const DoneEvent::Park& park);

private:
    struct Entry {
        std::optional<FileIdentity> identity;
        DoneEvent hashed;
    };
    // The thread's entry. noexcept: hashing's failures end in HashOf, and the rest only takes from the queue and
    // signals.
    void HashQueued() noexcept;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::multimap<std::int64_t, std::pair<std::string, Entry*>> queue_; // by expected bytes
    std::map<std::string, std::unique_ptr<Entry>> entries_;
    std::atomic<bool> stopping_ = false;
    std::thread worker_;
};
