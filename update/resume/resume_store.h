#pragma once
#include "update/http/content_decoder.h"
#include "update/resume/continuation.h"
#include "update/sink/body_consumer.h"

#include <cstdint>
#include <optional>
#include <string_view>

// What an earlier transfer of a resource saved of its body: enough to ask for the rest of the very same bytes.
struct SavedStart {
    ContinuationBasis basis; // of the answer the body began with
    ContentCoding coding = ContentCoding::identity;
    std::int64_t received = 0; // coded bytes saved: more than none, fewer than basis.length
};

// Saves a download's body as it comes off the connection (content-coded, since a range is one of those bytes), so
// that a transfer that broke off for good in one client can be continued by another, in a later run, where it
// stopped. The client tells it every coded byte in order, from the body's first on.
class ResumeStore {
public:
    virtual ~ResumeStore() = default;
    // What an earlier transfer saved, when there is anything to continue.
    virtual std::optional<SavedStart> Saved() const = 0;
    // Passes the saved coded bytes to `feed`, in order; called once the server agreed to send the rest of them.
    virtual void Replay(const BodyConsumer& feed) = 0;
    // A body begins from its first byte, with what continues it when it is cut (none: nothing can); anything saved
    // before is no longer wanted.
    virtual void Begin(const std::optional<ContinuationBasis>& basis, ContentCoding coding) = 0;
    // The next coded bytes of the body: first those replayed, then those arriving.
    virtual void Append(std::string_view coded) = 0;
    // The transfer was cut after part of its body and cannot be continued in this client: what it received is
    // worth saving.
    virtual void BrokeOff() = 0;
    // The transfer was cancelled (RequestCancelled): what it received is not saved, and what an earlier transfer
    // saved stays as it was.
    virtual void Cancelled() = 0;
};
