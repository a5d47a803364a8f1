/*
 * Runs a scripted HTTP server on a background thread. Run walks the exchanges in order: it accepts
 * connections as needed, reads one full request (head plus Content-Length body), records it under
 * the mutex, and then plays the steps. Every wait is a short poll or a condition-variable wait, so
 * the destructor's stop flag is seen promptly.
 */
#include "tests/support/http_script_server.h"

#include <algorithm>

namespace {

// Every socket wait uses this slice, so a stop request is noticed within about 20 ms.
constexpr auto kPoll = std::chrono::milliseconds(20);

// The value of Content-Length in a request head, or 0.
std::size_t ContentLengthOf(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of "\r\ncontent-length:". stoull skips the space and stops at "\r", so
    // "Content-Length: 5\r\n" gives 5; a value with no digits makes stoull throw.
    return static_cast<std::size_t>(std::stoull(lower.substr(at + 17)));
}

} // namespace

ServerStep Send(std::string bytes) {
    return {ServerStep::send, std::move(bytes), {}, 0};
}
ServerStep Fill(std::uint64_t count) {
    return {ServerStep::fill, {}, {}, count};
}
ServerStep Pause(std::chrono::milliseconds length) {
    return {ServerStep::pause, {}, length, 0};
}
ServerStep CloseConnection() {
    return {ServerStep::close, {}, {}, 0};
}
ServerStep ResetConnection() {
    return {ServerStep::reset, {}, {}, 0};
}
ServerExchange Answer(std::string bytes) {
    return {{Send(std::move(bytes))}};
}
ServerExchange AnswerAndClose(std::string bytes) {
    return {{Send(std::move(bytes)), CloseConnection()}};
}

// Members are built in declaration order, and thread_ is declared last, so Run starts only after
// the listener, port, mutex and vectors exist.
ScriptServer::ScriptServer(std::vector<ServerExchange> script)
    : script_(std::move(script)), listener_(TestSocket::Listen()), port_(listener_.LocalPort()),
      thread_([this] { Run(); }) {}

// Setting the flag under the mutex before notify ensures a Sleep that is about to wait still sees
// it; the polling loops see it on their next slice.
ScriptServer::~ScriptServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    thread_.join();
}

std::string ScriptServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> ScriptServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptServer::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ScriptServer::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// wait_for with a predicate returns true when stopping_ became true, so this yields true only when
// the whole length passed.
bool ScriptServer::Sleep(std::chrono::milliseconds length) {
    std::unique_lock lock(mutex_);
    return !stopSignal_.wait_for(lock, length, [this] { return stopping_; });
}

// A timed-out poll or a failed accept just goes round again, so only stopping ends the search.
bool ScriptServer::AcceptNext(TestSocket& connection) {
    while (!Stopping()) {
        if (listener_.WaitReadable(kPoll)) {
            connection = listener_.Accept();
            if (connection.Valid()) {
                std::lock_guard lock(mutex_);
                ++connections_;
                return true;
            }
        }
    }
    return false;
}

// `wanted` stays npos until the blank line arrives. For example, with "\r\n\r\n" found at index 40
// and Content-Length 5, wanted becomes 40 + 4 + 5 = 49.
bool ScriptServer::ReadRequest(const TestSocket& connection, std::string& request) {
    request.clear();
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (request.size() < wanted) {
        if (Stopping())
            return false;
        if (!connection.WaitReadable(kPoll))
            continue;
        auto count = connection.Receive(buffer, sizeof buffer);
        // 0 means the client ended the stream and -1 means a receive error, either of which leaves
        // no complete request.
        if (count <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(count));
        auto headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos)
            wanted = headEnd + 4 + ContentLengthOf(request.substr(0, headEnd + 2));
    }
    return true;
}

void ScriptServer::Run() {
    TestSocket connection;
    int connectionIndex = -1;
    for (auto& exchange : script_) {
        std::string request;
        // A client that closed its connection comes back on a new one.
        while (!connection.Valid() || !ReadRequest(connection, request)) {
            if (!AcceptNext(connection))
                return;
            // Counts accepted connections from 0, so RecordedRequest.connection tells which
            // connection each request came on.
            ++connectionIndex;
            if (ReadRequest(connection, request))
                break;
            connection.Close();
        }
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before any step is played, so Requests() already lists it
            // while a pause step is running.
            requests_.push_back({request, connectionIndex});
        }
        for (auto& step : exchange.steps) {
            switch (step.kind) {
            case ServerStep::send:
                connection.SendAll(step.bytes);
                break;
            case ServerStep::fill: {
                // Filler goes out in 64 KiB slices: a count of 100000 sends 65536 bytes and then
                // 34464. The loop stops early when the server stops or the peer is gone.
                const std::string block(64 * 1024, 'x');
                for (std::uint64_t left = step.count; left > 0 && !Stopping();) {
                    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                    if (!connection.SendAll(std::string_view(block).substr(0, size)))
                        break;
                    left -= size;
                }
                break;
            }
            case ServerStep::pause:
                // An interrupted pause ends the thread at once, and the remaining steps and
                // exchanges are not played.
                if (!Sleep(step.length))
                    return;
                break;
            case ServerStep::close:
                connection.Close();
                break;
            case ServerStep::reset:
                connection.Reset();
                break;
            }
        }
    }
    // Hold the last connection open until the test ends, as a keep-alive server would.
    while (Sleep(std::chrono::hours(1))) {
    }
}
