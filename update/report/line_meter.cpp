/*
 * Wraps each connection an opener makes in a stream that adds every received byte count to a
 * shared LineMeter. While the meter holds a deadline, the stream cuts each wait to the time left
 * before it. The opener also bounds the connect with the deadline. Each stream keeps the caller's
 * unbounded policy, so it can restore that policy once the deadline is cleared.
 */
#include "update/report/line_meter.h"

#include "update/net/open_connection.h"

#include <algorithm>
#include <utility>

namespace {

class MeteredStream final : public ByteStream {
public:
    MeteredStream(std::unique_ptr<ByteStream> inner, std::shared_ptr<LineMeter> meter, WaitPolicy policy)
        : inner_(std::move(inner)), meter_(std::move(meter)), policy_(std::move(policy)) {}

    void WriteAll(std::string_view bytes) override {
        // Writes are held too, so a send started past the deadline throws instead of waiting.
        HoldToDeadline();
        inner_->WriteAll(bytes);
    }
    std::size_t ReadSome(char* buffer, std::size_t size) override {
        HoldToDeadline();
        const std::size_t read = inner_->ReadSome(buffer, size);
        // End of stream returns 0, which adds nothing.
        meter_->Add(read);
        return read;
    }
    void SetWaitPolicy(const WaitPolicy& policy) override {
        policy_ = policy;
        inner_->SetWaitPolicy(policy);
        // The inner stream now holds the new unbounded policy; the next read or write bounds it
        // again if a deadline is set.
        bounded_ = false;
    }

private:
    // Only while a deadline is set: a download's every read leaves the policy alone.
    void HoldToDeadline() {
        // Re-bounded before every call because the time left shrinks: with a 30000 ms policy and
        // 400 ms left, the inner stream waits at most 400 ms.
        if (meter_->HasDeadline()) {
            inner_->SetWaitPolicy(meter_->Bounded(policy_));
            bounded_ = true;
        } else if (bounded_) {
            inner_->SetWaitPolicy(policy_);
            bounded_ = false;
        }
    }

    std::unique_ptr<ByteStream> inner_;
    std::shared_ptr<LineMeter> meter_;
    WaitPolicy policy_;
    bool bounded_ = false;
};

} // namespace

WaitPolicy LineMeter::Bounded(WaitPolicy policy) const {
    if (!deadline_)
        return policy;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    // The cast truncates toward zero, so under one millisecond left counts as zero and throws.
    if (left <= std::chrono::milliseconds::zero())
        throw NetworkError("the run's connections are past their deadline");
    policy.timeout = std::min(policy.timeout, left);
    return policy;
}

ConnectionOpener MeteredOpener(ConnectionOpener open, std::shared_ptr<LineMeter> meter) {
    // An empty opener falls back to OpenConnection.
    if (!open)
        open = OpenConnection;
    return [open = std::move(open), meter = std::move(meter)](const std::string& host, std::uint16_t port, bool tls,
                                                              const WaitPolicy& policy,
                                                              const std::shared_ptr<TlsSessionCache>& sessions) {
        std::unique_ptr<ByteStream> stream = open(host, port, tls, meter->Bounded(policy), sessions);
        return std::make_unique<MeteredStream>(std::move(stream), meter, policy);
    };
}
