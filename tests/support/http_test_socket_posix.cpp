/*
 * Implements TestSocket on POSIX sockets. The handle is the file descriptor held in an intptr_t,
 * with -1 as invalid. Ownership moves with the object: moves leave the source invalid, and the
 * destructor closes whatever is still held. Calls interrupted by a signal are retried.
 */
#include "tests/support/http_test_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

TestSocket::~TestSocket() {
    Close();
}

TestSocket::TestSocket(TestSocket&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kInvalid;
}

// Closes the socket already held before taking the other's handle; the self-check keeps a
// self-move from closing its own socket.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

// Binding port 0 lets the system pick a free port, which LocalPort reads back. If bind or listen
// fails, the throw destroys `socket` and closes the descriptor.
TestSocket TestSocket::Listen() {
    TestSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (!socket.Valid())
        throw std::runtime_error("socket failed");
    int on = 1;
    setsockopt(Fd(socket.handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    auto address = Loopback(0);
    if (bind(Fd(socket.handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(Fd(socket.handle_), 16) != 0)
        throw std::runtime_error("bind or listen failed");
    return socket;
}

TestSocket TestSocket::Connect(std::uint16_t port) {
    TestSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (!socket.Valid())
        throw std::runtime_error("socket failed");
    auto address = Loopback(port);
    if (connect(Fd(socket.handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    return socket;
}

std::uint16_t TestSocket::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A signal restarts the poll with the full wait again. Only a positive result, meaning the socket
// is ready, gives true; a time-out or an error gives false.
bool TestSocket::WaitReadable(std::chrono::milliseconds wait) const {
    pollfd entry{Fd(handle_), POLLIN, 0};
    int result;
    do {
        result = poll(&entry, 1, static_cast<int>(wait.count()));
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

TestSocket TestSocket::Accept() const {
    return TestSocket(accept(Fd(handle_), nullptr, nullptr));
}

std::ptrdiff_t TestSocket::Receive(char* buffer, std::size_t size) const {
    ssize_t result;
    do {
        result = recv(Fd(handle_), buffer, size, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool TestSocket::SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a vanished peer return an error instead of raising SIGPIPE,
        // whose default action would end the test process.
        ssize_t sent = send(Fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestSocket::Reset() {
    if (!Valid())
        return;
    // Linger on with a zero time makes close abort the connection with RST and discard any unsent
    // data.
    linger abort{1, 0};
    setsockopt(Fd(handle_), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

// Marking the handle invalid makes a second Close, or the destructor after Reset, do nothing.
void TestSocket::Close() {
    if (Valid())
        close(Fd(handle_));
    handle_ = kInvalid;
}
