// The proxy script as WinHTTP fetches it, against a script server that accepts and never answers: the wait
// dispatches window messages while it lasts, ends at the time-out, and the script is not asked again. Among
// downloads side by side on fibers, one waiting for a script that answers late lets the others go on.
#include "update/proxy/system_proxy.h"

#ifdef _WIN32
#include "tests/support/http_script_server.h"
#include "tests/support/http_test_socket.h"
#include "update/client/http_client.h"
#include "update/http/http_error.h"
#include "update/os/task_fibers_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Posts a message to the test's thread every 20 ms, as the window system would bring input.
class MessageSource {
public:
    MessageSource()
        : thread_([this, target = GetCurrentThreadId()] {
              while (!stop_) {
                  PostThreadMessageW(target, WM_APP, 0, 0);
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~MessageSource() {
        stop_ = true;
        thread_.join();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes every waiting message off the queue, as the window's pump does, and notes the longest time between two.
struct Pump {
    Clock::time_point last = Clock::now();
    Clock::duration longestGap{};
    int dispatched = 0;

    void operator()() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_APP)
                ++dispatched;
        }
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    }
};

void DispatchAll() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

SystemProxySettings StalledScript(const TestSocket& server) {
    SystemProxySettings settings;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.LocalPort()) + "/proxy.pac";
    settings.scriptUrl.assign(url.begin(), url.end());
    return settings;
}

TEST(SystemProxy, StalledScriptKeepsMessagesFlowingEndsAtTheTimeOutAndIsNotAskedAgain) {
    const TestSocket server = TestSocket::Listen(); // the system accepts; nobody ever answers
    const ProxyFinder finder = SystemProxyFinder(StalledScript(server));
    const Url url = *ParseUrl("http://files.example/a");
    MessageSource messages;
    Pump pump;
    const WaitPolicy policy{1500ms, [&pump] { pump(); }};

    const auto start = Clock::now();
    EXPECT_THROW(finder(url, policy), NetworkError);
    const auto waited = Clock::now() - start;
    pump.longestGap = std::max(pump.longestGap, Clock::now() - pump.last);
    std::printf("waited %lld ms, %d messages dispatched, longest without dispatch %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                pump.dispatched,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(pump.longestGap).count()));
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 5s);
    EXPECT_GT(pump.dispatched, 10);
    EXPECT_LT(pump.longestGap, 500ms);

    // The query and the downloads share the finder: the script that did not answer is not waited for again.
    const auto again = Clock::now();
    EXPECT_TRUE(finder(url, policy).empty());
    EXPECT_LT(Clock::now() - again, 500ms);
}

TEST(SystemProxy, CancelDuringTheScriptWaitEndsIt) {
    const TestSocket server = TestSocket::Listen();
    const ProxyFinder finder = SystemProxyFinder(StalledScript(server));
    MessageSource messages;
    const WaitPolicy policy{30s, [] {
                                MSG message;
                                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                                }
                                throw RequestCancelled();
                            }};
    const auto start = Clock::now();
    EXPECT_THROW(finder(*ParseUrl("http://files.example/a"), policy), RequestCancelled);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(SystemProxy, FetchesSideBySideGoOnWhileOneWaitsForALateScript) {
    constexpr auto kScriptLate = 5s;
    constexpr int kFetchesEach = 10;
    const std::string script = "function FindProxyForURL(url, host) { return \"DIRECT\"; }";
    ScriptServer scriptServer({{{Pause(kScriptLate),
                                 Send("HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                      "Content-Length: " +
                                      std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script),
                                 CloseConnection()}}});
    SystemProxySettings scripted;
    const std::string scriptUrl = scriptServer.Url("/proxy.pac");
    scripted.scriptUrl.assign(scriptUrl.begin(), scriptUrl.end());
    scripted.bypassList = "<-loopback>"; // the files are on loopback: the script is asked for them too

    // Six lanes, each with a file server of its own; the first asks the script for its one file, the other five go
    // direct for theirs.
    TaskFibers fibers(DispatchAll);
    struct Lane {
        std::unique_ptr<ScriptServer> server;
        std::unique_ptr<HttpClient> client;
        int fetches = 0;
        int fetched = 0;
        Clock::time_point ended;
    };
    std::vector<Lane> lanes(6);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        lanes[i].fetches = i == 0 ? 1 : kFetchesEach;
        std::vector<ServerExchange> answers(lanes[i].fetches, Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        lanes[i].server = std::make_unique<ScriptServer>(std::move(answers));
        HttpClientSettings settings;
        settings.timeout = 30s;
        if (i == 0)
            settings.proxyFor = SystemProxyFinder(scripted);
        lanes[i].client = std::make_unique<HttpClient>(std::move(settings));
        lanes[i].client->SetPark([&fibers](void* event, Clock::time_point deadline) { fibers.Park(event, deadline); });
    }
    const auto start = Clock::now();
    for (Lane& lane : lanes) {
        fibers.Start([&lane] {
            for (; lane.fetched < lane.fetches; ++lane.fetched)
                EXPECT_EQ(lane.client->Post(lane.server->Url("/file"), ""), "ok");
            lane.ended = Clock::now();
        });
    }
    fibers.RunUntil([&] { return !fibers.Busy(); });

    const auto after = [&](const Lane& lane) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(lane.ended - start);
    };
    for (const Lane& lane : lanes)
        std::printf("a lane of %d fetches ended after %lld ms\n", lane.fetches,
                    static_cast<long long>(after(lane).count()));
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lanes[i].fetched, lanes[i].fetches);
        if (i == 0)
            EXPECT_GE(after(lanes[i]), kScriptLate - 100ms) << "the script answered late";
        else
            EXPECT_LT(after(lanes[i]), after(lanes[0]) - kScriptLate / 4) << "a direct lane waited for the script";
    }
}

} // namespace
#endif
