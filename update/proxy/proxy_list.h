#pragma once
#include "update/http/url.h"
#include "update/proxy/proxy_server.h"

#include <optional>
#include <string_view>

// Windows' proxy list for `url`, as the routes to try in order: entries separated by ";" or blanks, each
// "[SCHEME=][http://]HOST[:PORT]" or "DIRECT". Entries for the URL's scheme ("http=" or "https=") win over those
// without a scheme; entries for other schemes ("ftp=", "socks=") and entries that do not parse are skipped. The
// port defaults to 80. Empty when no entry applies.
std::vector<ProxyRoute> ProxyFromList(std::string_view list, const Url& url);

// True when Windows' bypass list sends `url` direct: entries separated by ";", "," or blanks, each a host
// pattern with "*" wildcards, optionally with a scheme ("http://") and a port in front of and behind it, or
// "<local>" for every host name without a dot. Host names compare without regard to case.
bool BypassesProxy(std::string_view bypassList, const Url& url);

// True for "localhost" (with or without its final dot), 127.0.0.0/8 in any spelling an address parser takes
// ("127.1", "0x7f.0.0.1", "2130706433"), ::1 and ::ffff:127.0.0.0/104 however written, bracketed or not:
// Windows sends those direct unless the bypass list holds "<-loopback>".
bool IsLoopbackHost(std::string_view host);

// True when the bypass list holds "<-loopback>", which sends loopback hosts to the proxy like any other.
bool ProxiesLoopback(std::string_view bypassList);
