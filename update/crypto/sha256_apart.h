#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "update/crypto/sha256.h"

// SHA-256 made on a thread of its own, for bytes made faster than the system hashes them: the patch applier makes
// a file from bytes already at hand, and under Wine the system's hash took half of its time. (A download's hash
// stays where it is: its bytes come at the pace of the line, and the hash fills the waits.) Take hands the bytes
// to the thread without copying them, and waits only while kMaxQueuedBytes are already queued, so memory stays
// bounded.
class Sha256Apart {
public:
    static constexpr std::size_t kMaxQueuedBytes = 4 << 20;

    // Buffers the thread is done with go to `spares` and Take gives them back from there: `spares` outlives the
    // object, so that the next one takes them again (under Wine fresh megabytes cost milliseconds).
    explicit Sha256Apart(std::vector<std::string>& spares);
    // Gives up what is queued and waits for the thread.
    ~Sha256Apart();
    Sha256Apart(const Sha256Apart&) = delete;
    Sha256Apart& operator=(const Sha256Apart&) = delete;

    // Takes `bytes` to be hashed, and leaves in their place a buffer the thread is done with (or an empty one),
    // whose old bytes are left there: the caller overwrites them, and under Wine even clearing a megabyte costs.
    void Take(std::string& bytes);
    // The digest of everything given, once the thread has hashed it; the object is spent afterwards. Throws what
    // the hash threw (std::runtime_error).
    Sha256Digest Finish();

private:
    void HashQueued();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string>& spare_;
    std::size_t queuedBytes_ = 0;
    bool ending_ = false;   // no more bytes come
    bool stopping_ = false; // what is queued is given up
    std::exception_ptr failure_;
    Sha256 hash_;
    std::thread worker_;
};
