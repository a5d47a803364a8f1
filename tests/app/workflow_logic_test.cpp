#include "app/command_line.h"
#include "app/row_expectation.h"
#include "app/settling_wait.h"
#include "app/start_watch.h"
#include "app/updater_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

TEST(FirstArgument, BlanksSeparateAndQuotesGroup) {
    struct {
        const wchar_t *commandLine, *first;
    } cases[] = {
        {L"updater.exe", L""},
        {L"updater.exe   ", L""},
        {L"updater.exe client.exe second", L"client.exe"},
        {L"\"C:\\Program Files\\upd\\updater.exe\" \"C:\\Program Files\\Vornik\\client.exe\" -x",
         L"C:\\Program Files\\Vornik\\client.exe"},
        {L"updater.exe\tC:\\a\\b.exe", L"C:\\a\\b.exe"},
        {L"updater.exe C:\\Pro\"gram Fi\"les\\c.exe", L"C:\\Program Files\\c.exe"}, // quotes inside an argument
        {L"updater.exe \"\" next", L""},
        {L"updater.exe \"unterminated path", L"unterminated path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstArgument(c.commandLine), c.first) << std::wstring(c.commandLine).size();
}

// A fake tick counter that advances only while the wait sleeps, so every pass is counted exactly.
struct FakeClock {
    std::uint32_t now;
    int sleeps = 0;
    int pumps = 0;
};

TEST(SettlingWait, LastsTheSameAcrossTheTickCounterWrap) {
    for (std::uint32_t start : {0u, 1000u, 0xFFFFFF00u, 0xFFFFFFFFu, 0xFFFFFDA8u /* ends exactly at the wrap */}) {
        FakeClock clock{start};
        SettlingWait(
            600, [&] { return clock.now; },
            [&](std::uint32_t ms) {
                clock.now += ms;
                ++clock.sleeps;
            },
            [&] { ++clock.pumps; });
        EXPECT_EQ(clock.sleeps, 600) << "start " << start;
        EXPECT_EQ(clock.pumps, 600) << "start " << start;
    }
}

TEST(SettlingWait, TestsTheTimeBeforeTheFirstPass) {
    int sleeps = 0;
    std::uint32_t calls = 0;
    // The clock jumps past the duration between the noting and the first test: no pass at all.
    SettlingWait(
        600, [&] { return calls++ == 0 ? 5u : 605u; }, [&](std::uint32_t) { ++sleeps; }, [] {});
    EXPECT_EQ(sleeps, 0);
}

TEST(UpdaterFolderTest, IsTheExecutablesFolderWithATrailingBackslash) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    const std::string folder = UpdaterFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_EQ(std::string(exe).rfind(folder, 0), 0u);
    EXPECT_EQ(std::string(exe).find('\\', folder.size()), std::string::npos);
}

TEST(RowExpectation, ARowTheCheckPhaseRecordedNothingForIsRefusedOnlyByABuildWithKeys) {
    ExpectedFile pinned;
    pinned.size = 3;
    pinned.sha256 = Sha256Digest{};
    ExpectedFile refused;
    refused.refused = true;
    const std::vector<ExpectedFile> recorded{pinned, refused};
    struct {
        const char* name;
        int index;
        bool buildHasKeys;
        bool pinned, refused;
    } const cases[] = {
        {"recorded, pinned", 0, true, true, false},
        {"recorded, refused", 1, true, false, true},
        {"recorded, pinned, no keys", 0, false, true, false},
        {"past the recorded rows, keys", 2, true, false, true},
        {"far past, keys", 1000, true, false, true},
        {"negative, keys", -1, true, false, true},
        {"past the recorded rows, no keys", 2, false, false, false},
    };
    for (const auto& c : cases) {
        const ExpectedFile expected = RowExpectation(recorded, c.index, c.buildHasKeys);
        EXPECT_EQ(expected.Pinned(), c.pinned) << c.name;
        EXPECT_EQ(expected.refused, c.refused) << c.name;
    }
}

TEST(StartWatch, OnlyAnEndByAnExceptionStatusIsACrash) {
    struct {
        DWORD status;
        bool crash;
    } cases[] = {
        {0xC0000005, true},  // access violation
        {0xC0000135, true},  // a DLL not found
        {0xC0000139, true},  // an export not found
        {0xC0000409, true},  // a failed stack check
        {0xC00000FD, true},  // stack overflow
        {0xC000001D, true},  // illegal instruction: any other status of error severity too
        {0x80000003, true},  // a breakpoint: warning severity, still an exception nobody handled
        {0x80000100, true},  // Wine's missing export
        {0, false},          // exit(0)
        {3, false},          // exit(3)
        {0x40010004, false}, // informational severity
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCrashStatus(c.status), c.crash) << std::hex << c.status;
}

// Real processes, ended by the exit codes a crash and an ordinary exit give, and one still running at the end.
TEST(StartWatch, WatchesARealProcess) {
    struct {
        const wchar_t* commandLine;
        std::chrono::milliseconds watch;
        StartVerdict verdict;
    } cases[] = {
        {L"cmd.exe /c exit 3", std::chrono::seconds(20), StartVerdict::accepted},
        {L"cmd.exe /c exit -1073741819", std::chrono::seconds(20), StartVerdict::crashed}, // 0xC0000005
        {L"cmd.exe /c exit -1073741571", std::chrono::seconds(20), StartVerdict::crashed}, // 0xC00000FD
        // Watched for no time at all: still running, so accepted, whatever it does after.
        {L"cmd.exe /c exit -1073741819", std::chrono::milliseconds(0), StartVerdict::accepted},
    };
    for (const auto& c : cases) {
        std::wstring commandLine = c.commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &process));
        CloseHandle(process.hThread);
        EXPECT_EQ(WatchStart(process.hProcess, c.watch), c.verdict) << c.commandLine;
        WaitForSingleObject(process.hProcess, 20000);
        CloseHandle(process.hProcess);
    }
}
