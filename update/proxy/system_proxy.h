#pragma once
#include "update/proxy/proxy_server.h"

#include <string>

// The current user's proxy settings, as WinHTTP reads them from the browser's.
struct SystemProxySettings {
    bool autoDetect = false; // look for a proxy script through DHCP and DNS
    std::wstring scriptUrl;  // the proxy script's (PAC) URL, or empty
    std::string proxyList;   // the fixed proxy list (see ProxyFromList)
    std::string bypassList;  // the hosts the fixed list does not serve (see BypassesProxy)
};

// The current user's proxy settings; all empty when they cannot be read. (Windows only.)
SystemProxySettings CurrentUserProxySettings();

// The routes Windows would use for each URL under `settings`: a proxy script (PAC) URL or automatic detection first,
// evaluated by WinHTTP for each URL; when neither is set, or neither gives an answer, the fixed proxy list with its
// bypass list; otherwise direct. Loopback hosts go direct, as they do in the browser, unless the bypass list holds
// "<-loopback>". The script is evaluated on a thread of its own while the caller's wait dispatches window messages;
// a script that does not answer within the wait's time-out fails that request with NetworkError. A script (or
// detection) that failed once is not asked again by the same finder, which later requests share: the fixed list
// serves them. (Windows only.)
ProxyFinder SystemProxyFinder(SystemProxySettings settings);
