#include "update/proxy/system_proxy.h"

#include "update/os/wait.h"
#include "update/proxy/proxy_list.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

struct EventCloser {
    void operator()(HANDLE event) const { CloseHandle(event); }
};
using UniqueEvent = std::unique_ptr<void, EventCloser>;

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

// One question to the proxy script, asked on a thread of its own: WinHTTP fetches and runs the script inside a
// blocking call that no time-out of ours reaches. The thread keeps the question alive after a wait that gave up.
struct ScriptQuestion {
    std::shared_ptr<void> session; // the WinHTTP session, shared with the finder
    std::wstring url;
    std::wstring scriptUrl; // empty: automatic detection
    UniqueEvent answered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Written by the thread before `answered` is set, read only after.
    bool ok = false;
    DWORD accessType = 0;
    std::string proxyList;
    std::string bypassList;

    // The thread's entry: whatever goes wrong, the waiter hears of it at once rather than at its time-out.
    void Ask() noexcept {
        try {
            ok = Lookup();
        } catch (...) {
            ok = false;
        }
        SetEvent(answered.get());
    }

private:
    bool Lookup() {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (!scriptUrl.empty()) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = scriptUrl.c_str();
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        const bool found = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info) != FALSE;
        WinHttpString proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
        accessType = info.dwAccessType;
        proxyList = Narrow(proxy.get());
        bypassList = Narrow(bypass.get());
        return found;
    }
};

class SystemProxy {
public:
    explicit SystemProxy(SystemProxySettings settings) : settings_(std::move(settings)) {
        if (settings_.autoDetect || !settings_.scriptUrl.empty())
            session_.reset(
                WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
                InternetHandleCloser());
    }

    std::vector<ProxyRoute> For(const Url& url, const WaitPolicy& policy) {
        if (IsLoopbackHost(url.host) && !ProxiesLoopback(settings_.bypassList))
            return {};
        if (ScriptUsable()) {
            if (auto scripted = Scripted(url, policy))
                return *scripted;
        }
        if (settings_.proxyList.empty() || BypassesProxy(settings_.bypassList, url))
            return {};
        return ProxyFromList(settings_.proxyList, url);
    }

private:
    bool ScriptUsable() const { return session_ != nullptr; }

    // The script failed, gave no answer in time, or was left unanswered: later requests do without it, rather
    // than each waiting out the same time-out.
    void DropScript() { session_.reset(); }

    // What the proxy script says for `url`, or nothing when it could not say.
    std::optional<std::vector<ProxyRoute>> Scripted(const Url& url, const WaitPolicy& policy) {
        auto question = std::make_shared<ScriptQuestion>();
        question->session = session_;
        question->url = Widen(AbsoluteUrl(url));
        question->scriptUrl = settings_.scriptUrl;
        if (!question->answered)
            throw NetworkError("CreateEvent", static_cast<int>(GetLastError()));
        const int wait = static_cast<int>(std::min<long long>(policy.timeout.count(), INT_MAX));
        WinHttpSetTimeouts(question->session.get(), wait, wait, wait, wait);
        std::thread([question] { question->Ask(); }).detach();

        bool answered = false;
        try {
            answered = AwaitEvent(question->answered.get(), std::chrono::steady_clock::now() + policy.timeout, policy);
        } catch (...) {
            DropScript();
            throw;
        }
        if (!answered) {
            DropScript();
            throw NetworkError("the proxy script did not answer in time", ERROR_WINHTTP_TIMEOUT);
        }
        if (!question->ok) {
            DropScript();
            return std::nullopt;
        }
        if (question->accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || question->proxyList.empty() ||
            BypassesProxy(question->bypassList, url))
            return std::vector<ProxyRoute>{};
        return ProxyFromList(question->proxyList, url);
    }

    const SystemProxySettings settings_;
    std::shared_ptr<void> session_; // open while the proxy script may be asked
};

} // namespace

SystemProxySettings CurrentUserProxySettings() {
    SystemProxySettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return settings;
    WinHttpString scriptUrl(config.lpszAutoConfigUrl), proxy(config.lpszProxy), bypass(config.lpszProxyBypass);
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.scriptUrl = scriptUrl ? scriptUrl.get() : L"";
    settings.proxyList = Narrow(proxy.get());
    settings.bypassList = Narrow(bypass.get());
    return settings;
}

ProxyFinder SystemProxyFinder(SystemProxySettings settings) {
    auto proxy = std::make_shared<SystemProxy>(std::move(settings));
    return [proxy](const Url& url, const WaitPolicy& policy) { return proxy->For(url, policy); };
}
