/*
 * Provides one-connection loopback servers for network tests, with platform differences kept in
 * small helpers at the top. NetLoopbackServer listens on a system-chosen port and runs a session
 * on its own thread for the first accepted connection. The session drives a NetPeer, and
 * NetStopSignal lets the destructor release sessions that hold their connection.
 */
#include "tests/support/net_loopback.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
namespace {
constexpr NetHandle kNoSocket = INVALID_SOCKET;
int LastError() {
    return WSAGetLastError();
}
void CloseSocket(NetHandle handle) {
    closesocket(handle);
}
// The static holds WSAStartup's result from the first call, so later calls only recheck it.
void StartSockets() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw std::runtime_error("WSAStartup failed");
}
// Winsock takes the receive time-out as a DWORD of milliseconds, so 10 seconds is passed as 10000.
void SetReceiveTimeout(NetHandle handle, int seconds) {
    const DWORD milliseconds = seconds * 1000;
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}
} // namespace
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
namespace {
constexpr NetHandle kNoSocket = -1;
int LastError() {
    return errno;
}
void CloseSocket(NetHandle handle) {
    close(handle);
}
void StartSockets() {}
// POSIX takes a timeval here, so the time-out is whole seconds and zero microseconds.
void SetReceiveTimeout(NetHandle handle, int seconds) {
    timeval limit{seconds, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}
} // namespace
#endif

namespace {

// The message carries the numeric errno or WSAGetLastError value as read when Fail runs.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("loopback " + what + " failed: " + std::to_string(LastError()));
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Binds port 0, then asks getsockname for the port the system picked. On any failure the socket is
// closed here because a throwing constructor never runs the destructor.
NetListener::NetListener(int backlog) {
    StartSockets();
    handle_ = socket(AF_INET, SOCK_STREAM, 0);
    if (handle_ == kNoSocket)
        Fail("socket");
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(handle_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(handle_, backlog) != 0 ||
        getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseSocket(handle_);
        Fail("listen");
    }
    port_ = ntohs(address.sin_port);
}

NetListener::~NetListener() {
    CloseSocket(handle_);
}

// Notifying under the lock wakes every Wait. The flag is never cleared, so a Wait that starts
// later returns at once.
void NetStopSignal::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void NetStopSignal::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_; });
}

bool NetStopSignal::IsStopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

// The 10-second receive time-out makes a silent client turn Receive into a thrown error and
// WaitForClose into a return, instead of a hang.
NetPeer::NetPeer(NetHandle handle, NetStopSignal& serverEnd) : handle_(handle), serverEnd_(serverEnd) {
    SetReceiveTimeout(handle_, 10);
}

NetPeer::~NetPeer() {
    if (handle_ != kNoSocket)
        CloseSocket(handle_);
}

void NetPeer::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = send(handle_, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0)
            Fail("send");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Each recv asks only for what is still missing, so bytes beyond `count` stay queued. An orderly
// close returns the shorter string read so far.
std::string NetPeer::Receive(std::size_t count) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        const int got = recv(handle_, buffer, static_cast<int>(std::min(sizeof buffer, count - bytes.size())), 0);
        if (got < 0)
            Fail("recv");
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Returns on an orderly end (0), a reset or the receive time-out (negative).
void NetPeer::WaitForClose() {
    char buffer[4096];
    while (recv(handle_, buffer, sizeof buffer, 0) > 0) {
    }
}

void NetPeer::HoldUntilServerEnds() {
    serverEnd_.Wait();
}

void NetPeer::Reset() {
    // A zero linger time makes close send RST and drop what is queued.
    linger abort{1, 0};
    setsockopt(handle_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    Close();
}

// Setting kNoSocket stops the destructor from closing the socket a second time.
void NetPeer::Close() {
    CloseSocket(handle_);
    handle_ = kNoSocket;
}

// thread_ is declared after listener_ and ending_, so the thread starts only once the port is
// listening and the signal exists. Only one connection is ever accepted. If that connection is the
// destructor's wake-up, ending_ is already stopped and the session is skipped.
NetLoopbackServer::NetLoopbackServer(std::function<void(NetPeer&)> session)
    : thread_([this, session = std::move(session)] {
          const NetHandle accepted = accept(listener_.handle(), nullptr, nullptr);
          if (accepted == kNoSocket)
              return;
          NetPeer peer(accepted, ending_);
          if (!ending_.IsStopped())
              session(peer);
      }) {}

// Stop comes first so the thread can tell a wake-up from a real client, and so HoldUntilServerEnds
// returns. The join then waits for any running session to finish.
NetLoopbackServer::~NetLoopbackServer() {
    ending_.Stop();
    // Wake an accept that is still waiting; if the session has started this connection is merely queued.
    const NetHandle wake = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port());
    connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    thread_.join();
    CloseSocket(wake);
}

// The temporary listener closes at the end of the expression, leaving the port it was given free.
std::uint16_t NetUnusedPort() {
    return NetListener().port();
}
