#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "update/os/wait.h"

// A network failure: connect, send or receive failed, or a wait ran past its time-out.
class NetworkError : public std::runtime_error {
public:
    NetworkError(const std::string& what, int systemCode = 0) : std::runtime_error(what), systemCode_(systemCode) {}
    int systemCode() const { return systemCode_; }

private:
    int systemCode_;
};

// A TLS failure: the handshake, a certificate or host-name check, or the record layer. Carries the TLS library's
// or the certificate check's code.
class TlsError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A connected, bidirectional byte stream (plain TCP or TLS over it).
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Sends every byte. Throws NetworkError.
    virtual void WriteAll(std::string_view bytes) = 0;
    // Waits for data and reads at most `size` bytes; returns 0 once the peer has ended the stream.
    // Throws NetworkError.
    virtual std::size_t ReadSome(char* buffer, std::size_t size) = 0;
    // True when bytes, or the end of the stream, have arrived that no read has taken yet; never waits. A stream in
    // memory, whose bytes come only when read, has none.
    virtual bool HasUnreadInput() { return false; }
    // Makes every later wait behave as `policy` says: a connection handed from one client to another waits
    // with the time-out and dispatching of the one that uses it now. A stream that never waits (one in memory)
    // has nothing to change.
    virtual void SetWaitPolicy(const WaitPolicy& policy) { (void)policy; }
};
