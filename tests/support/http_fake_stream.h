#pragma once
#include "update/client/http_client.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

// An in-memory connection: each read returns the next scripted block (cut to the reader's size), then the end
// of the stream, or a NetworkError when `failAtEnd` is set. Everything written is kept in `written`; `closed`
// tells whether the client has let the connection go.
struct FakeStreamScript {
    std::vector<std::string> blocks;
    bool failAtEnd = false;
    std::string written;
    bool closed = false;
};

class FakeStream : public ByteStream {
public:
    explicit FakeStream(std::shared_ptr<FakeStreamScript> script) : script_(std::move(script)) {
        pending_.assign(script_->blocks.begin(), script_->blocks.end());
    }
    ~FakeStream() override { script_->closed = true; }
    void WriteAll(std::string_view bytes) override { script_->written += bytes; }
    std::size_t ReadSome(char* buffer, std::size_t size) override;

private:
    std::shared_ptr<FakeStreamScript> script_;
    std::deque<std::string> pending_;
};

// Hands out one fake connection per script, in order, and records where each was opened to.
struct FakeNetwork {
    std::vector<std::shared_ptr<FakeStreamScript>> connections;
    std::vector<std::string> opened;  // "host:port" with " tls" for TLS
    std::vector<WaitPolicy> policies; // the wait policy each was opened with

    std::shared_ptr<FakeStreamScript> Add(std::vector<std::string> blocks, bool failAtEnd = false);
    // The next connection is refused.
    void Refuse();
    ConnectionOpener Opener();
};
