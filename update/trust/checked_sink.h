#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "update/sink/download_sink.h"
#include "update/trust/expected_file.h"

// A download that is not the file its manifest entry describes. Never shown to the user.
class DownloadMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks a download against its entry's size and hash while it arrives, then passes it on to `inner`. Begin
// refuses a stated length other than the size before any of the body is read; Append refuses the first piece
// that would pass the size, before `inner` sees it, so that a server sending without end costs one read past
// it; the hash is taken piece by piece. Finish must follow the last Append, before the file is used: it refuses a
// body shorter than the size or of another hash, and returns the body's SHA-256 when the entry pins one (an
// unpinned body is not hashed: under Wine that cost 1.4 s for 282 MiB). Every refusal throws DownloadMismatch.
class CheckedSink : public DownloadSink {
public:
    CheckedSink(DownloadSink& inner, const ExpectedFile& expected);

    void Begin(std::int64_t length) override;
    void Append(std::string_view bytes) override;
    // Starts the count and the hash again with `inner`, when `inner` can start again.
    bool Restart() override;
    std::optional<Sha256Digest> Finish();

    std::int64_t Received() const { return received_; }

private:
    DownloadSink& inner_;
    const ExpectedFile& expected_;
    std::optional<Sha256> hash_;
    std::int64_t received_ = 0;
};
