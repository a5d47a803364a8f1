#include "update/proxy/system_proxy.h"

#include "update/proxy/proxy_list.h"

#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <string>

namespace {

struct GlobalFreeDeleter {
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
// A string WinHTTP allocated for us.
using WinHttpString = std::unique_ptr<wchar_t, GlobalFreeDeleter>;

struct InternetHandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// Proxy and bypass lists hold host names and ports only: anything beyond ASCII cannot be one, and becomes a
// character that makes its entry fail to parse.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

class SystemProxy {
public:
    explicit SystemProxy(std::chrono::milliseconds timeout) {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
            return;
        WinHttpString autoConfigUrl(config.lpszAutoConfigUrl), proxy(config.lpszProxy), bypass(config.lpszProxyBypass);
        autoConfigUrl_ = autoConfigUrl ? autoConfigUrl.get() : L"";
        proxyList_ = Narrow(proxy.get());
        bypassList_ = Narrow(bypass.get());
        if (config.fAutoDetect || !autoConfigUrl_.empty()) {
            session_.reset(
                WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
            const int wait = static_cast<int>(timeout.count());
            if (session_)
                WinHttpSetTimeouts(session_.get(), wait, wait, wait, wait);
        }
    }

    std::optional<ProxyServer> For(const Url& url) {
        if (IsLoopbackHost(url.host) && !ProxiesLoopback(bypassList_))
            return std::nullopt;
        if (session_) {
            std::optional<std::optional<ProxyServer>> automatic = Automatic(url);
            if (automatic)
                return *automatic;
        }
        if (proxyList_.empty() || BypassesProxy(bypassList_, url))
            return std::nullopt;
        return ProxyFromList(proxyList_, url);
    }

private:
    // What the proxy script says for `url` (a proxy or direct), or nothing when there is no script to ask.
    std::optional<std::optional<ProxyServer>> Automatic(const Url& url) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (!autoConfigUrl_.empty()) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = autoConfigUrl_.c_str();
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (!WinHttpGetProxyForUrl(session_.get(), Widen(AbsoluteUrl(url)).c_str(), &options, &info)) {
            // Detection that found no script finds none for the next URL either; a script URL that failed
            // once may answer later, and is asked again.
            if (autoConfigUrl_.empty())
                session_.reset();
            return std::nullopt;
        }
        WinHttpString proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
        if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy)
            return std::optional<ProxyServer>();
        if (BypassesProxy(Narrow(bypass.get()), url))
            return std::optional<ProxyServer>();
        return ProxyFromList(Narrow(proxy.get()), url);
    }

    std::wstring autoConfigUrl_;
    std::string proxyList_;
    std::string bypassList_;
    InternetHandle session_; // open while a proxy script may be asked
};

} // namespace

ProxyFinder SystemProxyFinder(std::chrono::milliseconds timeout) {
    auto proxy = std::make_shared<SystemProxy>(timeout);
    return [proxy](const Url& url) { return proxy->For(url); };
}
