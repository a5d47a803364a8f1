// Stands for the program that the updater starts once it is done, and holds files open for the tests.
//
//   start_recorder.exe [ANY...]              appends a record of this start to "<own path>.started"
//   start_recorder.exe --hold FILE READY     opens FILE with share mode 0, creates READY, and keeps FILE open
//                                            until "READY.release" exists (at most two minutes)
//
// A record is a block of UTF-8 "key=value" lines opened by "start": cmdline, argc, arg0, cwd, show (the show
// command from the startup information, -1 when none was given) and time (Unix milliseconds).
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid())
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

class LocalArgv {
public:
    LocalArgv() : argv_(CommandLineToArgvW(GetCommandLineW(), &argc_)) {}
    ~LocalArgv() { LocalFree(argv_); }
    LocalArgv(const LocalArgv&) = delete;
    LocalArgv& operator=(const LocalArgv&) = delete;
    int count() const { return argv_ ? argc_ : 0; }
    const wchar_t* operator[](int i) const { return argv_[i]; }

private:
    int argc_ = 0;
    wchar_t** argv_;
};

std::string Utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

std::wstring CurrentFolder() {
    std::wstring cwd(32768, L'\0');
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
    cwd.resize(n);
    return cwd;
}

int64_t UnixMilliseconds() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; // 100 ns since 1601
    return static_cast<int64_t>(ticks / 10000 - 11644473600000ULL);
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool AppendText(const std::wstring& path, const std::string& text) {
    Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.valid() && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

int RecordStart(const LocalArgv& args) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;

    std::string record = "start\n";
    record += "cmdline=" + Utf8(GetCommandLineW()) + "\n";
    record += "argc=" + std::to_string(args.count()) + "\n";
    record += "arg0=" + Utf8(args.count() > 0 ? args[0] : L"") + "\n";
    record += "cwd=" + Utf8(CurrentFolder()) + "\n";
    record += "show=" + std::to_string(show) + "\n";
    record += "time=" + std::to_string(UnixMilliseconds()) + "\n";
    return AppendText(OwnPath() + L".started", record) ? 0 : 1;
}

// Polling is good enough here: the test releases the file once, and a late release costs only 20 ms.
int HoldFile(const std::wstring& path, const std::wstring& ready) {
    Handle held(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid())
        return 2;
    if (!AppendText(ready, "held\n"))
        return 3;
    const std::wstring release = ready + L".release";
    for (int waited = 0; waited < 120000 && !FileExists(release); waited += 20)
        Sleep(20);
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    LocalArgv args;
    if (args.count() == 4 && std::wstring(args[1]) == L"--hold")
        return HoldFile(args[2], args[3]);
    return RecordStart(args);
}
