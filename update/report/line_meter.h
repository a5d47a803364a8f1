#pragma once
#include "update/client/http_client.h"
#include "update/net/byte_stream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// What a run's connections received, for its report, and the moment by which they must stop: a report that is
// sent after the run must not keep the process alive while a server answers slowly, byte by byte, each byte
// within a wait's time-out. For one thread.
class LineMeter {
public:
    using Clock = std::chrono::steady_clock;

    std::uint64_t Received() const { return received_; }
    void Add(std::uint64_t bytes) { received_ += bytes; }

    // From now on, every connection of the run waits only until `deadline`, and fails once it has passed.
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    void ClearDeadline() { deadline_.reset(); }
    bool HasDeadline() const { return deadline_.has_value(); }
    // `policy` with its time-out cut to what is left before the deadline. Throws NetworkError once it has passed.
    WaitPolicy Bounded(WaitPolicy policy) const;

private:
    std::uint64_t received_ = 0;
    std::optional<Clock::time_point> deadline_;
};

// `open`, with every connection it makes counted by `meter` and held to its deadline.
ConnectionOpener MeteredOpener(ConnectionOpener open, std::shared_ptr<LineMeter> meter);
