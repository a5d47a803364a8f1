#pragma once
#include "update/http/url.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// An HTTP proxy: plain http requests go to it in absolute form, https ones through a CONNECT tunnel.
struct ProxyServer {
    std::string host; // a host name or IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 80;

    bool operator==(const ProxyServer&) const = default;
};

// The proxy a request to `url` goes through, or nothing for a direct connection. Called for every request,
// each redirect hop included. Never throws: a proxy that cannot be found means a direct connection.
using ProxyFinder = std::function<std::optional<ProxyServer>(const Url& url)>;
