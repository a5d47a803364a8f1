#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One authentication handshake with a proxy, on one connection to it.
class ProxyAuthSession {
public:
    virtual ~ProxyAuthSession() = default;
    // Given the "Proxy-Authenticate" values of a 407 answer, the "Proxy-Authorization" value to send next, or
    // nothing when this session cannot answer them (no scheme it speaks, a handshake that failed or ended).
    virtual std::optional<std::string> Answer(const std::vector<std::string>& challenges) = 0;
};

// Starts a handshake with the proxy `proxyHost`; nothing when no credentials can be offered.
using ProxyAuthStarter = std::function<std::unique_ptr<ProxyAuthSession>(const std::string& proxyHost)>;
