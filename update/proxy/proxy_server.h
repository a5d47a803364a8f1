#pragma once
#include "update/http/url.h"
#include "update/net/byte_stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An HTTP proxy: plain http requests go to it in absolute form, https ones through a CONNECT tunnel.
struct ProxyServer {
    std::string host; // a host name or IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 80;

    bool operator==(const ProxyServer&) const = default;
};

// One way to a server: through a proxy, or direct when it holds nothing.
using ProxyRoute = std::optional<ProxyServer>;

// The routes a request to `url` may take, in the order they are to be tried when one cannot be reached; empty for
// direct alone. Called for every request, each redirect hop included; any wait it makes is bounded and dispatched
// by `policy`. A proxy that cannot be found means a direct connection, but a wait that runs past its time-out
// throws NetworkError, and what `policy.dispatch` throws passes through.
using ProxyFinder = std::function<std::vector<ProxyRoute>(const Url& url, const WaitPolicy& policy)>;
