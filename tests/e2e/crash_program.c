/* Stands for a release's program, for the release tables (crash_table.py, release_table.py). What it does is fixed
   when it is built (the updater starts it without arguments); first it records its start as start_recorder.exe
   does, in "<own path>.started", so a test sees each start. Built with none of these, it then exits 0.
     CRASH_ACCESS_VIOLATION  writes through a null pointer (0xC0000005)
     CRASH_STACK_OVERFLOW    recurses without end (0xC00000FD)
     CRASH_MISSING_EXPORT    imports a function its DLL (crash_import.dll) may not export: built against a DLL that
                             does, shipped beside one that does not, the loader ends it before main (0xC0000139)
     EXIT_3                  exit(3) at once: not a crash
     RUN_30_S                runs 30 s, then exits 0
     STARTS_UPDATER          as a program that looks for updates at every launch: starts the updater.exe of its
                             folder with no program to hand off to, waits 6 s, so that the updater it started runs
                             while this program is still watched, then exits 0
     STARTS_UPDATER_THEN_CRASH  the same, then writes through a null pointer */
#include <windows.h>

#include <stdlib.h>

#ifdef STARTS_UPDATER_THEN_CRASH
#define STARTS_UPDATER
#define CRASH_ACCESS_VIOLATION
#endif

#ifdef CRASH_MISSING_EXPORT
__declspec(dllimport) int crash_import_needed(void);
#endif

static void record_start(void) {
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(path, L".started");
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, "start\n", 6, &written, NULL);
    CloseHandle(file);
}

#ifdef STARTS_UPDATER
static void start_updater(void) {
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    wchar_t* slash = path + length;
    while (slash > path && slash[-1] != L'\\')
        --slash;
    lstrcpyW(slash, L"updater.exe");
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessW(path, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    Sleep(6000);
}
#endif

#ifdef CRASH_STACK_OVERFLOW
// Without end on purpose: the stack overflow is the crash.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
static int recurse(volatile int depth) {
    volatile char frame[4096];
    frame[0] = (char)depth;
    return recurse(depth + 1) + frame[0];
}
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    record_start();
#ifdef STARTS_UPDATER
    start_updater();
#endif
#if defined(CRASH_ACCESS_VIOLATION)
    *(volatile int*)0 = 1;
#elif defined(CRASH_STACK_OVERFLOW)
    return recurse(0);
#elif defined(CRASH_MISSING_EXPORT)
    return crash_import_needed();
#elif defined(EXIT_3)
    exit(3);
#elif defined(RUN_30_S)
    Sleep(30000);
#endif
    return 0;
}
