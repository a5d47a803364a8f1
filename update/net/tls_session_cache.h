#pragma once
#include <memory>

// Lets new TLS connections to a server resume the session of an earlier one instead of running a full handshake.
// Natively it keeps the last session per host and port, and only of handshakes that checked the server; on Windows
// it is one SChannel credentials handle shared by the connections, SChannel keeping its sessions per credentials
// handle and host name. Connections made with it hold it. For one thread.
class TlsSessionCache {
public:
    TlsSessionCache();
    ~TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;

    // What the system's TLS keeps; defined beside its TLS stream.
    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};
