/*
 * Hashes on a worker thread fed through a queue guarded by one mutex and one condition variable.
 * Take moves buffers in, waiting for room; the worker hashes each one outside the lock and returns
 * it to the spares. Finish marks the end, joins, then rethrows the worker's failure or finishes
 * the hash; the destructor drops the queue instead.
 */
#include "update/crypto/sha256_apart.h"

// worker_ is declared last, so the thread starts only after every member it touches is built.
Sha256Apart::Sha256Apart(std::vector<std::string>& spares) : spare_(spares), worker_([this] { HashQueued(); }) {}

Sha256Apart::~Sha256Apart() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Finish may already have joined the thread.
    if (worker_.joinable())
        worker_.join();
}

void Sha256Apart::Take(std::string& bytes) {
    if (bytes.empty())
        return;
    {
        std::unique_lock lock(mutex_);
        // Room means under the limit before adding, so one buffer may pass it: with 3 MiB queued a
        // 2 MiB buffer is taken and the next Take waits.
        changed_.wait(lock, [this] { return queuedBytes_ < kMaxQueuedBytes || failure_; });
        queuedBytes_ += bytes.size();
        queue_.push_back(std::move(bytes));
        bytes = std::string();
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
}

Sha256Digest Sha256Apart::Finish() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    worker_.join();
    if (failure_)
        std::rethrow_exception(failure_);
    return hash_.Finish();
}

void Sha256Apart::HashQueued() {
    for (;;) {
        std::string next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || ending_ || !queue_.empty(); });
            // When ending, the queue is drained first; stopping leaves at once.
            if (stopping_ || queue_.empty())
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // The thread's entry ends here too: whatever fails (the hash, or keeping the buffer for the next Take) goes
        // to Finish, not through the thread.
        bool failed = false;
        try {
            hash_.Update(next);
            // Update ran without the lock, so Take could queue meanwhile.
            const std::lock_guard lock(mutex_);
            queuedBytes_ -= next.size();
            spare_.push_back(std::move(next));
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            // Emptying the queue frees room, and failure_ wakes any Take waiting.
            queue_.clear();
            queuedBytes_ = 0;
            failed = true;
        }
        changed_.notify_all();
        if (failed)
            return;
    }
}
