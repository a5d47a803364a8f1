#include "update/net/open_connection.h"

#include "tests/support/net_loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
constexpr int kTimedOut = 10060; // WSAETIMEDOUT
constexpr int kRefused = 10061;  // WSAECONNREFUSED
#else
#include <cerrno>
#include <sys/resource.h>
constexpr int kTimedOut = ETIMEDOUT;
constexpr int kRefused = ECONNREFUSED;
constexpr int kResetByPeer = ECONNRESET;
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kShortTimeout = 300ms;

WaitPolicy ShortWaits() {
    WaitPolicy policy;
    policy.timeout = kShortTimeout;
    return policy;
}

std::unique_ptr<ByteStream> Connect(std::uint16_t port, const WaitPolicy& policy = ShortWaits()) {
    return OpenConnection("127.0.0.1", port, false, policy, nullptr);
}

std::string ReadToEnd(ByteStream& stream) {
    std::string bytes;
    char buffer[1000];
    while (const std::size_t got = stream.ReadSome(buffer, sizeof buffer))
        bytes.append(buffer, got);
    return bytes;
}

// CPU time of the whole process, user and system.
std::chrono::milliseconds ProcessCpuTime() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](timeval t) { return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000); };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

// Runs an operation that must fail by the short time-out: not before it, not much after it, and without
// burning the processor meanwhile.
void ExpectTimesOut(const std::function<void()>& operation) {
    const auto cpuBefore = ProcessCpuTime();
    const auto start = Clock::now();
    try {
        operation();
        ADD_FAILURE() << "the operation did not time out";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.systemCode(), kTimedOut) << error.what();
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, kShortTimeout);
    EXPECT_LT(elapsed, kShortTimeout + 2s);
    EXPECT_LT(ProcessCpuTime() - cpuBefore, 150ms) << "the wait spun";
}

TEST(Connection, CarriesBytesBothWaysAndReadsTheEndAsZero) {
    NetLoopbackServer server([](NetPeer& peer) {
        const std::string request = peer.Receive(5);
        peer.Send(request == "hello" ? "world" : "wrong request: " + request);
        peer.Close();
    });
    const auto stream = Connect(server.port());
    stream->WriteAll("hello");
    EXPECT_EQ(ReadToEnd(*stream), "world");
    char byte;
    EXPECT_EQ(stream->ReadSome(&byte, 1), 0u) << "the end of the stream stays the end";
}

TEST(Connection, WritesMoreThanTheSocketBuffersHoldToASlowReader) {
    const std::string payload(8 << 20, 'x');
    NetLoopbackServer server([&](NetPeer& peer) {
        std::this_thread::sleep_for(100ms); // let the sender fill the buffers and wait
        peer.Send(std::to_string(peer.Receive(payload.size()).size()));
        peer.Close();
    });
    WaitPolicy patient;
    patient.timeout = 10s; // the reply comes only after the slow reader has drained every buffer
    const auto stream = Connect(server.port(), patient);
    stream->WriteAll(payload);
    EXPECT_EQ(ReadToEnd(*stream), std::to_string(payload.size()));
}

TEST(Connection, ResolvesAHostName) {
    NetLoopbackServer server([](NetPeer& peer) {
        peer.Send("hi");
        peer.Close();
    });
    // "localhost" may resolve to ::1 first, where nothing listens; the IPv4 address must be tried too.
    const auto stream = OpenConnection("localhost", server.port(), false, ShortWaits(), nullptr);
    EXPECT_EQ(ReadToEnd(*stream), "hi");
}

TEST(Connection, RefusedConnectionFailsWithTheSystemsCode) {
    try {
        Connect(NetUnusedPort());
        FAIL() << "connected to a port nobody listens on";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.systemCode(), kRefused) << error.what();
    }
}

TEST(Connection, UnresolvableHostFails) {
    EXPECT_THROW(OpenConnection("", 80, false, ShortWaits(), nullptr), NetworkError);
}

// Natively only: Wine reports a reset connection as an orderly end (FD_CLOSE without an error, recv 0), whether
// the peer closed with a zero linger time or was a listener dropping its queue.
#ifndef _WIN32
TEST(Connection, ResetByThePeerFails) {
    // Closing a listener resets the connections still waiting in its queue.
    auto listener = std::make_unique<NetListener>();
    const auto stream = Connect(listener->port());
    listener.reset();
    char buffer[16];
    try {
        const std::size_t got = stream->ReadSome(buffer, sizeof buffer);
        FAIL() << "read " << got << " bytes from a reset connection";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.systemCode(), kResetByPeer) << error.what();
    }
}
#endif

TEST(ConnectionTimeout, ReadFromASilentPeer) {
    NetLoopbackServer server([](NetPeer& peer) { peer.HoldUntilServerEnds(); });
    const auto stream = Connect(server.port());
    char buffer[16];
    ExpectTimesOut([&] { stream->ReadSome(buffer, sizeof buffer); });
}

TEST(ConnectionTimeout, WriteToAPeerThatNeverReads) {
    NetLoopbackServer server([](NetPeer& peer) { peer.HoldUntilServerEnds(); });
    const auto stream = Connect(server.port());
    // Far more than loopback socket buffers hold, so the sender must wait for room that never comes.
    const std::string payload(64 << 20, 'x');
    ExpectTimesOut([&] { stream->WriteAll(payload); });
}

TEST(ConnectionTimeout, ConnectToAListenerWhoseQueueIsFull) {
    // With a backlog of 0 and nobody accepting, the first connection fills the queue and the system drops the
    // handshakes of later ones, so their connect never completes.
    NetListener listener(0);
    std::vector<std::unique_ptr<ByteStream>> queued;
    for (int attempt = 0; attempt < 8; ++attempt) {
        try {
            queued.push_back(Connect(listener.port()));
        } catch (const NetworkError& error) {
            ASSERT_EQ(error.systemCode(), kTimedOut) << error.what();
            break;
        }
    }
    ASSERT_LT(queued.size(), 8u) << "every connect completed";
    ExpectTimesOut([&] { Connect(listener.port()); });
}

#ifdef _WIN32

// Takes every waiting message off the thread's queue, as the program's pump does.
void DrainMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

class DispatchingWait : public testing::Test {
protected:
    DispatchingWait() { DrainMessages(); } // also gives the thread its message queue
    const DWORD thread_ = GetCurrentThreadId();
};

TEST_F(DispatchingWait, MessagesArrivingDuringAReadAreDispatchedAndTheTimeoutHolds) {
    NetLoopbackServer server([](NetPeer& peer) { peer.HoldUntilServerEnds(); });
    std::vector<Clock::duration> dispatched;
    const auto start = Clock::now();
    WaitPolicy policy = ShortWaits();
    policy.dispatch = [&] {
        dispatched.push_back(Clock::now() - start);
        DrainMessages();
    };
    const auto stream = Connect(server.port(), policy);
    std::thread poster([this] {
        std::this_thread::sleep_for(100ms);
        PostThreadMessageW(thread_, WM_USER, 0, 0);
    });
    char buffer[16];
    ExpectTimesOut([&] { stream->ReadSome(buffer, sizeof buffer); });
    poster.join();
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_GE(dispatched[0], 90ms) << "dispatched before the message came";
}

TEST_F(DispatchingWait, TimeSpentDispatchingCountsAgainstTheTimeout) {
    NetLoopbackServer server([](NetPeer& peer) { peer.HoldUntilServerEnds(); });
    int dispatches = 0;
    WaitPolicy policy = ShortWaits();
    // A window that is never quiet: every dispatch takes a while and leaves a new message behind.
    policy.dispatch = [&] {
        ++dispatches;
        DrainMessages();
        std::this_thread::sleep_for(40ms);
        PostThreadMessageW(thread_, WM_USER, 0, 0);
    };
    const auto stream = Connect(server.port(), policy);
    PostThreadMessageW(thread_, WM_USER, 0, 0);
    char buffer[16];
    const auto start = Clock::now();
    EXPECT_THROW(stream->ReadSome(buffer, sizeof buffer), NetworkError);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, kShortTimeout);
    EXPECT_LT(elapsed, kShortTimeout + 1s) << "dispatching put the deadline off";
    EXPECT_GE(dispatches, 3);
    DrainMessages();
}

TEST_F(DispatchingWait, DataArrivingAfterADispatchIsRead) {
    NetLoopbackServer server([](NetPeer& peer) {
        std::this_thread::sleep_for(150ms);
        peer.Send("late");
        peer.WaitForClose();
    });
    int dispatches = 0;
    WaitPolicy policy = ShortWaits();
    policy.dispatch = [&] {
        ++dispatches;
        DrainMessages();
    };
    const auto stream = Connect(server.port(), policy);
    PostThreadMessageW(thread_, WM_USER, 0, 0);
    char buffer[16];
    const std::size_t got = stream->ReadSome(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), "late");
    EXPECT_EQ(dispatches, 1);
}

#endif

} // namespace
