#pragma once
#include "update/http/url.h"
#include "update/proxy/proxy_server.h"

#include <optional>
#include <string_view>

// Windows' proxy list for `url`: entries separated by ";" or blanks, each "[SCHEME=][http://]HOST[:PORT]". An
// entry for the URL's scheme ("http=" or "https=") wins over one without a scheme; entries for other schemes
// ("ftp=", "socks=") and entries that do not parse are skipped. The port defaults to 80. Returns nothing when
// no entry applies.
std::optional<ProxyServer> ProxyFromList(std::string_view list, const Url& url);

// True when Windows' bypass list sends `url` direct: entries separated by ";", "," or blanks, each a host
// pattern with "*" wildcards, optionally with a scheme ("http://") and a port in front of and behind it, or
// "<local>" for every host name without a dot. Host names compare without regard to case.
bool BypassesProxy(std::string_view bypassList, const Url& url);

// True for "localhost", 127.0.0.0/8 and ::1: Windows sends those direct unless the bypass list holds
// "<-loopback>".
bool IsLoopbackHost(std::string_view host);

// True when the bypass list holds "<-loopback>", which sends loopback hosts to the proxy like any other.
bool ProxiesLoopback(std::string_view bypassList);
