#pragma once
// Loopback TCP peers for network tests: blocking sockets on 127.0.0.1 at ports the system chooses.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
using NetHandle = std::uintptr_t;
#else
using NetHandle = int;
#endif

// A socket listening on 127.0.0.1; with a backlog of 0 and nobody accepting, connects beyond the first hang.
class NetListener {
public:
    explicit NetListener(int backlog = 4);
    ~NetListener();
    NetListener(const NetListener&) = delete;
    NetListener& operator=(const NetListener&) = delete;
    std::uint16_t port() const { return port_; }
    NetHandle handle() const { return handle_; }

private:
    NetHandle handle_;
    std::uint16_t port_;
};

// Set once, when a server is being destroyed.
class NetStopSignal {
public:
    void Stop();
    void Wait();
    bool IsStopped();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

// The server's end of one accepted connection (blocking; reads give up after 10 s so no test hangs for ever).
class NetPeer {
public:
    NetPeer(NetHandle handle, NetStopSignal& serverEnd);
    ~NetPeer();
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;
    void Send(std::string_view bytes);
    // Reads until `count` bytes have arrived or the client has closed.
    std::string Receive(std::size_t count);
    // Blocks until the client closes (or resets) the connection, reading and dropping what it sends.
    void WaitForClose();
    // Holds the connection open without reading until the server is destroyed.
    void HoldUntilServerEnds();
    // Aborts the connection: the client sees a reset instead of an orderly end.
    void Reset();
    // Ends the connection in order; the client reads the end of the stream.
    void Close();

private:
    NetHandle handle_;
    NetStopSignal& serverEnd_;
};

// Serves the first connection to its port with `session` on a thread of its own. The destructor waits for the
// session; a server that nobody connected to is woken and ends without running it.
class NetLoopbackServer {
public:
    explicit NetLoopbackServer(std::function<void(NetPeer&)> session);
    ~NetLoopbackServer();
    NetLoopbackServer(const NetLoopbackServer&) = delete;
    NetLoopbackServer& operator=(const NetLoopbackServer&) = delete;
    std::uint16_t port() const { return listener_.port(); }

private:
    NetListener listener_;
    NetStopSignal ending_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (it was bound a moment ago and released).
std::uint16_t NetUnusedPort();
