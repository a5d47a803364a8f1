/*
 * Plays scripted byte blocks back as in-memory connections. FakeNetwork keeps a queue of scripts
 * and records every open attempt. Each FakeStream copies its script's blocks and writes its output
 * and its closed flag back into that shared script, so a test can inspect both after the client is
 * done.
 */
#include "tests/support/http_fake_stream.h"

#include <algorithm>
#include <cstring>

// Serves each block front to back and returns at most one block per read, so a script of {"ab",
// "cd"} read with size 8 gives "ab", then "cd", then 0.
std::size_t FakeStream::ReadSome(char* buffer, std::size_t size) {
    if (pending_.empty()) {
        if (script_->failAtEnd)
            throw NetworkError("connection reset");
        return 0;
    }
    std::string& block = pending_.front();
    std::size_t count = std::min(size, block.size());
    std::memcpy(buffer, block.data(), count);
    block.erase(0, count);
    if (block.empty())
        pending_.pop_front();
    return count;
}

std::shared_ptr<FakeStreamScript> FakeNetwork::Add(std::vector<std::string> blocks, bool failAtEnd) {
    auto script = std::make_shared<FakeStreamScript>();
    script->blocks = std::move(blocks);
    script->failAtEnd = failAtEnd;
    connections.push_back(script);
    return script;
}

void FakeNetwork::Refuse() {
    connections.push_back(nullptr);
}

ConnectionOpener FakeNetwork::Opener() {
    return [this](const std::string& host, std::uint16_t port, bool tls, const WaitPolicy& policy,
                  const std::shared_ptr<TlsSessionCache>&) -> std::unique_ptr<ByteStream> {
        // Refused attempts are recorded too, so the Nth open, counted from 0, always takes
        // connections[N] even after a Refuse.
        std::size_t index = opened.size();
        opened.push_back(host + ":" + std::to_string(port) + (tls ? " tls" : ""));
        policies.push_back(policy);
        if (index >= connections.size() || !connections[index])
            throw NetworkError("connection refused");
        return std::make_unique<FakeStream>(connections[index]);
    };
}
