// Windows' proxy and bypass lists as the settings and a proxy script give them. The input is a proxy list, a line
// break, a bypass list, a line break, and a URL; whatever comes out must be a proxy we can connect to and name.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "update/proxy/proxy_list.h"
#include "update/proxy/proxy_tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto nextLine = [&input] {
        const std::size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        return line;
    };
    const std::string_view list = nextLine();
    const std::string_view bypass = nextLine();
    const auto url = ParseUrl(input);
    if (!url)
        return 0;

    BypassesProxy(bypass, *url);
    ProxiesLoopback(bypass);
    IsLoopbackHost(url->host);
    for (const auto& proxy : ProxyFromList(list, *url)) {
        if (!proxy)
            continue; // DIRECT
        Require(!proxy->host.empty() && proxy->port != 0, "a proxy has a host and a port");
        Require(std::all_of(proxy->host.begin(), proxy->host.end(),
                            [](char c) {
                                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       c == '.' || c == '-' || c == '_' || c == ':';
                            }),
                "a proxy's host holds only host-name characters");
    }
    // The tunnel request for the URL is one request: a line per header, nothing after the empty line.
    const std::string connect = FormatConnectRequest(*url, "ua", "");
    Require(connect.find("\r\n\r\n") == connect.size() - 4, "the CONNECT request ends at its empty line");
    Require(std::count(connect.begin(), connect.end(), '\n') == 4, "the CONNECT request has its three lines");
    return 0;
}
