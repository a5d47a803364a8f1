// The floor the updater's download path is measured against: the least a Windows program can do for the same
// work under the same Wine. For each path, one plain blocking Winsock connection and one GET; recv into a
// 256 KiB buffer; WriteFile of the body to a temporary file in FOLDER; flush; rename over FOLDER\NAME.
//
//   floor.exe HOST PORT FOLDER PATH...     NAME is the last component of PATH; exit code 0 when all arrived
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kBufferBytes = 256 * 1024;

bool Fetch(const addrinfo* address, const char* host, const std::string& path, const std::string& target,
           char* buffer) {
    SOCKET s = socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0)
        return false;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);

    const std::string temp = target + ".floor-tmp";
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool headDone = false;
    std::string head;
    long long remaining = -1;
    for (;;) {
        int got = recv(s, buffer, kBufferBytes, 0);
        if (got <= 0)
            break;
        const char* body = buffer;
        int bodyBytes = got;
        if (!headDone) {
            head.append(buffer, static_cast<std::size_t>(got));
            std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            headDone = true;
            std::size_t length = head.find("Content-Length:");
            if (length != std::string::npos && length < end)
                remaining = std::atoll(head.c_str() + length + 15);
            bodyBytes = static_cast<int>(head.size() - (end + 4));
            body = buffer + (got - bodyBytes);
        }
        DWORD written = 0;
        WriteFile(file, body, static_cast<DWORD>(bodyBytes), &written, nullptr);
        if (remaining >= 0 && (remaining -= bodyBytes) <= 0)
            break;
    }
    closesocket(s);
    FlushFileBuffers(file);
    CloseHandle(file);
    return headDone && remaining <= 0 &&
           MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: floor.exe HOST PORT FOLDER PATH...\n");
        return 2;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* address = nullptr;
    if (getaddrinfo(argv[1], argv[2], &hints, &address) != 0)
        return 1;
    char* buffer = static_cast<char*>(std::malloc(kBufferBytes));
    int failed = 0;
    for (int i = 4; i < argc; ++i) {
        std::string path = argv[i];
        std::string target = std::string(argv[3]) + "\\" + path.substr(path.find_last_of('/') + 1);
        if (!Fetch(address, argv[1], path, target, buffer))
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
