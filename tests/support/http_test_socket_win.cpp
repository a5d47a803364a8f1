/*
 * Implements TestSocket on Winsock. SOCKET values are stored in an intptr_t, and INVALID_SOCKET is
 * turned into kInvalid at each place a socket is created. Winsock is started once per process
 * before the first socket. Moves transfer ownership and leave the source invalid, and the
 * destructor closes what remains.
 */
#include "tests/support/http_test_socket.h"

#include <stdexcept>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

SOCKET Sock(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// The function-local static runs WSAStartup only on the first call and caches its outcome, so a
// failed start throws on this call and every later one.
void StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup failed");
}

// INVALID_SOCKET is mapped to -1 so that Valid(), which compares with kInvalid, works the same as
// on POSIX.
std::intptr_t NewSocket() {
    StartWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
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

// Closes the current socket before adopting the other's; the self-check keeps a self-move from
// closing it.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

// Port 0 asks the system for a free port. If bind or listen fails, the throw destroys `socket`,
// which closes it.
TestSocket TestSocket::Listen() {
    TestSocket socket(NewSocket());
    if (!socket.Valid())
        throw std::runtime_error("socket failed");
    auto address = Loopback(0);
    if (bind(Sock(socket.handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(Sock(socket.handle_), 16) != 0)
        throw std::runtime_error("bind or listen failed");
    return socket;
}

TestSocket TestSocket::Connect(std::uint16_t port) {
    TestSocket socket(NewSocket());
    if (!socket.Valid())
        throw std::runtime_error("socket failed");
    auto address = Loopback(port);
    if (connect(Sock(socket.handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    return socket;
}

std::uint16_t TestSocket::LocalPort() const {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool TestSocket::WaitReadable(std::chrono::milliseconds wait) const {
    // POLLRDNORM signals both readable data and, on a listening socket, a pending connection. A
    // positive count means ready; 0 is a time-out and SOCKET_ERROR is negative, so both give
    // false.
    WSAPOLLFD entry{Sock(handle_), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, static_cast<INT>(wait.count())) > 0;
}

TestSocket TestSocket::Accept() const {
    SOCKET s = accept(Sock(handle_), nullptr, nullptr);
    return TestSocket(s == INVALID_SOCKET ? kInvalid : static_cast<std::intptr_t>(s));
}

// recv returns 0 at an orderly end and SOCKET_ERROR on failure or reset; only the latter becomes
// -1.
std::ptrdiff_t TestSocket::Receive(char* buffer, std::size_t size) const {
    int result = recv(Sock(handle_), buffer, static_cast<int>(size), 0);
    return result == SOCKET_ERROR ? -1 : result;
}

bool TestSocket::SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        // A partial send leaves the rest of the view, and the loop sends it next; an error or zero
        // bytes sent means the peer is gone.
        int sent = send(Sock(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent == SOCKET_ERROR || sent == 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestSocket::Reset() {
    if (!Valid())
        return;
    // Linger on with zero time turns closesocket into an abortive close that sends RST. Winsock's
    // setsockopt takes a char pointer, hence the cast.
    linger abort{1, 0};
    setsockopt(Sock(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    Close();
}

// Resetting the handle to kInvalid makes repeated Close calls and the later destructor harmless
// no-ops.
void TestSocket::Close() {
    if (Valid())
        closesocket(Sock(handle_));
    handle_ = kInvalid;
}
