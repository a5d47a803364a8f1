/*
 * Opens real TCP connections to the loopback address for HTTP tests. Each connection wraps a
 * TestSocket. Reads wait at most the policy's time-out and then raise NetworkError. A send failure
 * or receive failure also raises NetworkError, so the client sees one error type for every
 * transport problem.
 */
#include "tests/support/http_plain_stream.h"

#include "tests/support/http_test_socket.h"

namespace {

class PlainStream : public ByteStream {
public:
    PlainStream(TestSocket socket, std::chrono::milliseconds timeout) : socket_(std::move(socket)), timeout_(timeout) {}

    void WriteAll(std::string_view bytes) override {
        if (!socket_.SendAll(bytes))
            throw NetworkError("send failed");
    }

    // A peer that ends the stream makes Receive return 0, which is passed through as the end of
    // the stream rather than as an error.
    std::size_t ReadSome(char* buffer, std::size_t size) override {
        if (!socket_.WaitReadable(timeout_))
            throw NetworkError("timed out");
        auto count = socket_.Receive(buffer, size);
        if (count < 0)
            throw NetworkError("receive failed");
        return static_cast<std::size_t>(count);
    }

private:
    TestSocket socket_;
    std::chrono::milliseconds timeout_;
};

} // namespace

ConnectionOpener PlainLoopbackOpener() {
    return [](const std::string& host, std::uint16_t port, bool tls,
              const WaitPolicy& policy) -> std::unique_ptr<ByteStream> {
        // Both checks come before any socket is made, so an https or non-loopback request fails
        // without touching the network.
        if (tls || host != "127.0.0.1")
            throw NetworkError("only plain connections to 127.0.0.1");
        // Connect throws std::runtime_error; rethrowing it as NetworkError keeps its message and
        // gives callers the error type the HTTP client handles.
        try {
            return std::make_unique<PlainStream>(TestSocket::Connect(port), policy.timeout);
        } catch (const std::runtime_error& e) {
            throw NetworkError(e.what());
        }
    };
}
