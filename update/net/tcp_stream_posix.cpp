/*
 * Implements ConnectTcp on POSIX: getaddrinfo resolves the host, ConnectToFirst tries each
 * address, and each try builds a non-blocking TcpSocket of that address's family. A call that
 * would block returns at once and is followed by Await, which polls until a deadline set from the
 * held WaitPolicy's time-out.
 */
#include "update/net/tcp_stream.h"

#include "update/net/address_loop.h"
#include "update/os/unique_fd_posix.h"
#include "update/os/wait.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Appends the system's text for `code` to `what` and keeps the code in the error.
[[noreturn]] void Fail(const std::string& what, int code) {
    throw NetworkError(what + ": " + std::strerror(code), code);
}

// A non-blocking TCP socket, closed with the object.
class TcpSocket final : public ByteStream {
public:
    // SOCK_NONBLOCK keeps every later call from blocking, so all waiting goes through Await;
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    TcpSocket(int family, const WaitPolicy& policy)
        : socket_(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), policy_(policy) {
        if (!socket_)
            Fail("socket", errno);
    }

    void Connect(const sockaddr* address, socklen_t length) {
        // The deadline is set before connect, so the whole attempt shares one time-out.
        const auto deadline = Clock::now() + policy_.timeout;
        // A connect interrupted by a signal goes on in the background, like one in progress.
        if (::connect(socket_.get(), address, length) == 0)
            return;
        if (errno != EINPROGRESS && errno != EINTR)
            Fail("connect", errno);
        Await(POLLOUT, deadline);
        // Once the socket is writable, its pending error tells whether the connect took: 0 for
        // success, else the failure's code.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            Fail("connect", errno);
        if (error != 0)
            Fail("connect", error);
    }

    void WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Each pass gets a fresh deadline, so a send that makes progress restarts the
            // time-out; only a stall of one full time-out fails.
            const auto deadline = Clock::now() + policy_.timeout;
            // MSG_NOSIGNAL: a peer that has gone away is an error to report, not a SIGPIPE that ends the process.
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Fail("send", errno);
            Await(POLLOUT, deadline);
        }
    }

    std::size_t ReadSome(char* buffer, std::size_t size) override {
        // One deadline for the whole call, so retries after EINTR or an empty wake-up do not
        // extend it.
        const auto deadline = Clock::now() + policy_.timeout;
        for (;;) {
            const ssize_t got = ::recv(socket_.get(), buffer, size, 0);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Fail("recv", errno);
            Await(POLLIN, deadline);
        }
    }

    bool HasUnreadInput() override {
        char byte;
        // MSG_PEEK leaves the byte for the next read.
        const ssize_t got = ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // Data, the end of the stream, or an error such as a reset: anything but nothing yet.
        return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    // Takes effect from the next call, which sets its deadline afresh.
    void SetWaitPolicy(const WaitPolicy& policy) override { policy_ = policy; }

private:
    // Throws ETIMEDOUT at the deadline.
    void Await(short events, Clock::time_point deadline) const {
        if (!AwaitDescriptor(socket_.get(), events, deadline))
            Fail("timed out", ETIMEDOUT);
    }

    UniqueFd socket_;
    WaitPolicy policy_;
};

} // namespace

std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, std::uint16_t port, const WaitPolicy& policy) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; the port goes in as decimal text.
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        // With EAI_SYSTEM the cause is in errno; other codes are getaddrinfo's own.
        const int code = resolved == EAI_SYSTEM ? errno : resolved;
        throw NetworkError("resolve " + host + ": " + ::gai_strerror(resolved), code);
    }
    // Owns the list from here, so it is freed on every exit.
    const AddressList addresses(found);
    return ConnectToFirst(addresses, host, [&](const addrinfo& address) -> std::unique_ptr<ByteStream> {
        // A socket whose connect throws is closed as the exception leaves the lambda, before the
        // next address is tried.
        auto socket = std::make_unique<TcpSocket>(address.ai_family, policy);
        socket->Connect(address.ai_addr, address.ai_addrlen);
        return socket;
    });
}
