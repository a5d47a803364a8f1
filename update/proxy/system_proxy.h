#pragma once
#include "update/proxy/proxy_server.h"

#include <chrono>

// The proxy Windows would use for each URL, from the current user's settings as WinHTTP reads them: a proxy
// script (PAC) URL or automatic detection first, evaluated by WinHTTP for each URL; when neither is set, or
// neither gives an answer, the fixed proxy list with its bypass list; otherwise direct. Loopback hosts go direct, as
// they do in the browser, unless the bypass list holds "<-loopback>". Settings are read once, when the finder is made;
// automatic detection that finds nothing is not tried again by the same finder. `timeout` bounds each wait of fetching
// a proxy script. (Windows only.)
ProxyFinder SystemProxyFinder(std::chrono::milliseconds timeout);
