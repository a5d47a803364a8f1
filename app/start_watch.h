#pragma once
#include <windows.h>

#include <chrono>

#include <build_settings.h>

// How long the program started after a newly installed release is watched for a crash (build setting
// START_WATCH_SECONDS). The release is taken back only for a crash within it.
inline constexpr std::chrono::seconds kStartWatch{build_settings::kStartWatchSeconds};
// How long a run waits at its start for the folder lock, which a run watching its release holds for the watch and
// the take-back after it: longer than both, and still an end if a holder hangs.
inline constexpr std::chrono::seconds kReleaseLockPatience = kStartWatch + std::chrono::seconds(60);

enum class StartVerdict { accepted, crashed };

// Whether a process's exit status is a crash: an NTSTATUS of error or warning severity (its top bit set), the status
// Windows ends a process with for an exception nobody handled: 0xC0000005 access violation, 0xC0000135 a missing
// DLL, 0xC0000139 a missing export, 0xC00000FD stack overflow, 0xC0000409 a failed stack check, and of warning
// severity 0x80000003 a breakpoint, 0x80000002 a misaligned access, and 0x80000100, Wine's stand-in for a missing
// export (Windows refuses such a program at load with 0xC0000139; Wine starts it and fails the call). An ordinary
// exit code, exit(3) included, is not.
bool IsCrashStatus(DWORD status);
// Waits for `process` at most `watch`: an end within it by a crash status is `crashed`; any other end, or a
// process still running when the watch is over, `accepted`.
StartVerdict WatchStart(HANDLE process, std::chrono::milliseconds watch);
