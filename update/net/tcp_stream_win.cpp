/*
 * Opens a TCP connection on Windows by resolving the host, then handing the resolved list to
 * ConnectToFirst with a callback that opens and connects one TcpSocket per address. TcpSocket is a
 * non-blocking socket whose network events signal a Winsock event. Each operation tries the call
 * first, and on WSAEWOULDBLOCK waits on that event through AwaitEvent until a deadline from the
 * wait policy, then tries again. Every failure becomes a NetworkError through Fail.
 */
#include "update/net/tcp_stream.h"

#include "update/net/address_loop.h"
#include "update/os/handles_win.h"
#include "update/os/wait.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

// The Winsock or resolver code goes both into the message and into the exception.
[[noreturn]] void Fail(const std::string& what, int code) {
    throw NetworkError(what + " (error " + std::to_string(code) + ")", code);
}

// Winsock is started once and stays up for the life of the process.
void StartWinsock() {
    // The lambda runs once. A failed start is stored as well, so every later call throws that same
    // code.
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        Fail("WSAStartup", started);
}

struct SocketCloser {
    void operator()(SOCKET socket) const { ::closesocket(socket); }
};
struct NetworkEventCloser {
    void operator()(WSAEVENT event) const { ::WSACloseEvent(event); }
};
using UniqueSocket = UniqueHandle<SOCKET, SocketCloser>;
using UniqueNetworkEvent = UniqueHandle<WSAEVENT, NetworkEventCloser>;

// A non-blocking TCP socket and the event its network events signal.
class TcpSocket final : public ByteStream {
public:
    TcpSocket(int family, const WaitPolicy& policy)
        : socket_(::socket(family, SOCK_STREAM, IPPROTO_TCP)), policy_(policy) {
        if (!socket_)
            Fail("socket", ::WSAGetLastError());
        event_.reset(::WSACreateEvent());
        if (!event_)
            Fail("WSACreateEvent", ::WSAGetLastError());
        // This also makes the socket non-blocking.
        if (::WSAEventSelect(socket_.get(), event_.get(), FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
            Fail("WSAEventSelect", ::WSAGetLastError());
    }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void Connect(const sockaddr* address, int length) {
        // One deadline covers the whole connect, so other events that wake the wait do not extend
        // it.
        const auto deadline = Clock::now() + policy_.timeout;
        // A non-blocking connect normally fails with WSAEWOULDBLOCK; only that case waits for the
        // outcome.
        if (::connect(socket_.get(), address, length) == 0)
            return;
        if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
            Fail("connect", error);
        for (;;) {
            const WSANETWORKEVENTS events = Await(deadline);
            // The outcome is in iErrorCode[FD_CONNECT_BIT]; any other event recorded meanwhile is
            // dropped and the wait resumes.
            if (events.lNetworkEvents & FD_CONNECT) {
                if (const int error = events.iErrorCode[FD_CONNECT_BIT]; error != 0)
                    Fail("connect", error);
                return;
            }
        }
    }

    void WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Each chunk gets a fresh deadline, so the time-out limits a stall rather than the
            // whole transfer.
            const auto deadline = Clock::now() + policy_.timeout;
            // send takes an int length, so a view larger than INT_MAX bytes goes out over several
            // passes.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            // FD_WRITE is signalled only after a send has failed with WSAEWOULDBLOCK, so always try first.
            for (;;) {
                const int sent = ::send(socket_.get(), bytes.data(), chunk, 0);
                if (sent != SOCKET_ERROR) {
                    // A partial send leaves the rest for the outer loop, which starts a new
                    // deadline for it.
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                    break;
                }
                if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
                    Fail("send", error);
                Await(deadline);
            }
        }
    }

    std::size_t ReadSome(char* buffer, std::size_t size) override {
        // recv returns 0 once the peer has closed, and that 0 is passed on; the wait happens only
        // while nothing is available.
        const auto deadline = Clock::now() + policy_.timeout;
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        for (;;) {
            const int got = ::recv(socket_.get(), buffer, chunk, 0);
            if (got != SOCKET_ERROR)
                return static_cast<std::size_t>(got);
            if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
                Fail("recv", error);
            Await(deadline);
        }
    }

    bool HasUnreadInput() override {
        char byte;
        // The socket is non-blocking: data, the end of the stream, or an error such as a reset, or nothing yet.
        const int got = ::recv(socket_.get(), &byte, 1, MSG_PEEK);
        // A reset counts as unread input too, so the caller finds it through its next read.
        return !(got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK);
    }

    // This takes effect from the next call, since each call takes its deadline and wait from
    // policy_.
    void SetWaitPolicy(const WaitPolicy& policy) override { policy_ = policy; }

private:
    // Waits for the socket's network events as `policy_` says (see AwaitEvent); returns those recorded, and resets
    // them. Throws WSAETIMEDOUT at the deadline.
    WSANETWORKEVENTS Await(Clock::time_point deadline) const {
        if (!AwaitEvent(event_.get(), deadline, policy_))
            Fail("timed out", WSAETIMEDOUT);
        WSANETWORKEVENTS events{};
        if (::WSAEnumNetworkEvents(socket_.get(), event_.get(), &events) != 0)
            Fail("WSAEnumNetworkEvents", ::WSAGetLastError());
        return events;
    }

    UniqueSocket socket_;
    UniqueNetworkEvent event_;
    WaitPolicy policy_;
};

} // namespace

std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, std::uint16_t port, const WaitPolicy& policy) {
    // Winsock must be up before getaddrinfo or socket is called.
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // getaddrinfo returns its error code directly, and the port is passed as a decimal service
    // string.
    if (const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); resolved != 0)
        Fail("resolve " + host, resolved);
    const AddressList addresses(found);
    return ConnectToFirst(addresses, host, [&](const addrinfo& address) -> std::unique_ptr<ByteStream> {
        // Each candidate gets a socket of its own family, so both IPv4 and IPv6 results can be
        // tried.
        auto socket = std::make_unique<TcpSocket>(address.ai_family, policy);
        socket->Connect(address.ai_addr, static_cast<int>(address.ai_addrlen));
        return socket;
    });
}
