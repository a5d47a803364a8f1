// Two holders of one folder's lock: a lock let go while the other waits is taken then, and one held past the
// wait's bound fails at the bound, on every system.
#include "update/os/folder_lock.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(FolderLock, TheWaitEndsWhenTheHolderLetsGoOrAtItsBound) {
    struct {
        const char* what;
        std::chrono::milliseconds heldFor;
        std::chrono::milliseconds longestWait;
        bool taken;
    } const cases[] = {
        {"let go within the wait", 300ms, 5s, true},
        {"held past the wait", 3s, 500ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.File("");
        // The holder is another thread: on Windows the lock is the thread's, which may take it again.
        std::promise<void> holding;
        std::thread holder([&] {
            const FolderLock lock(folder);
            holding.set_value();
            std::this_thread::sleep_for(c.heldFor);
        });
        holding.get_future().wait();
        const auto start = Clock::now();
        std::optional<std::system_error> failure;
        try {
            const FolderLock lock(folder, c.longestWait);
        } catch (const std::system_error& e) {
            failure = e;
        }
        const auto waited = Clock::now() - start;
        holder.join();
        if (c.taken) {
            EXPECT_FALSE(failure) << failure->what();
            EXPECT_GE(waited, c.heldFor - 50ms);
        } else {
            EXPECT_TRUE(failure);
            EXPECT_GE(waited, c.longestWait - 50ms);
            EXPECT_LT(waited, c.longestWait + 1s);
        }
    }
}

} // namespace
