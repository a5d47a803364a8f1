#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A blocking TCP socket on 127.0.0.1 for test servers and test clients, the same on Winsock and POSIX.
class TestSocket {
public:
    TestSocket() = default;
    ~TestSocket();
    TestSocket(TestSocket&& other) noexcept;
    TestSocket& operator=(TestSocket&& other) noexcept;
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    // A socket listening on 127.0.0.1 on a port the system chooses. Throws std::runtime_error.
    static TestSocket Listen();
    // Connects to 127.0.0.1:port. Throws std::runtime_error.
    static TestSocket Connect(std::uint16_t port);

    bool Valid() const { return handle_ != kInvalid; }
    std::uint16_t LocalPort() const;
    // True when a read (or, listening, an accept) would not block, within `wait`.
    bool WaitReadable(std::chrono::milliseconds wait) const;
    // An accepted connection; invalid when the accept failed.
    TestSocket Accept() const;
    // Bytes read (0 at the end of the stream), or -1 on an error such as a reset.
    std::ptrdiff_t Receive(char* buffer, std::size_t size) const;
    // False when the peer is gone.
    bool SendAll(std::string_view bytes) const;
    // Closes with a reset (RST) instead of an orderly end.
    void Reset();
    void Close();

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit TestSocket(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kInvalid;
};
