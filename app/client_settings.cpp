#include "app/client_settings.h"

#include "update/net/open_connection.h"
#include "update/proxy/sspi_proxy_auth.h"
#include "update/proxy/system_proxy.h"

#include <build_settings.h>

HttpClientSettings UpdaterClientSettings(std::chrono::milliseconds timeout) {
    HttpClientSettings settings;
    settings.timeout = timeout;
    settings.userAgent = build_settings::kUserAgent;
    settings.open = OpenConnection;
    settings.proxyFor = SystemProxyFinder(timeout);
    settings.proxyAuth = SspiProxyAuth();
    return settings;
}
