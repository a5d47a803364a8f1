#pragma once
#include "tests/support/http_test_socket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One step a scripted server takes after it has read a request.
struct ServerStep {
    enum Kind { send, fill, pause, close, reset } kind;
    std::string bytes;                  // for send
    std::chrono::milliseconds length{}; // for pause
    std::uint64_t count = 0;            // for fill
};

// What the server does with one request: it reads the request, records its raw bytes, then plays the steps.
// Without a close or reset step the connection stays open for the next exchange.
struct ServerExchange {
    std::vector<ServerStep> steps;
};

ServerStep Send(std::string bytes);
// Sends `count` filler bytes, made as they go, until the peer is gone.
ServerStep Fill(std::uint64_t count);
ServerStep Pause(std::chrono::milliseconds length);
ServerStep CloseConnection();
ServerStep ResetConnection();
// The common case: answer with these bytes, keep the connection.
ServerExchange Answer(std::string bytes);
// Answer, then close the connection.
ServerExchange AnswerAndClose(std::string bytes);

// A request as the server received it.
struct RecordedRequest {
    std::string bytes; // request line, header and body, exactly as they came
    int connection;    // 0 for the first accepted connection, 1 for the next...
};

// An HTTP server on 127.0.0.1 (port chosen by the system) that plays a list of exchanges in order on a thread
// of its own, accepting a new connection whenever the client has closed the current one or the script closed
// it. It stops, and interrupts any pause, when destroyed.
class ScriptServer {
public:
    explicit ScriptServer(std::vector<ServerExchange> script);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "/") const;
    // The requests received so far.
    std::vector<RecordedRequest> Requests() const;
    // How many connections were accepted so far.
    int Connections() const;

private:
    void Run();
    bool AcceptNext(TestSocket& connection);
    // Reads one request; false when the connection ended before one came, or the server is stopping.
    bool ReadRequest(const TestSocket& connection, std::string& request);
    // Waits for `length`, or less when the server is stopping; false when it is.
    bool Sleep(std::chrono::milliseconds length);
    bool Stopping() const;

    std::vector<ServerExchange> script_;
    TestSocket listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    int connections_ = 0;
    std::thread thread_;
};
