#include "app/client_settings.h"

#include "update/net/open_connection.h"
#include "update/proxy/sspi_proxy_auth.h"
#include "update/proxy/system_proxy.h"

#include <build_settings.h>

namespace {

// One for the query and the downloads alike, so that a proxy is looked for, and a failed script given up, once.
const ProxyFinder& UpdaterProxyFinder() {
    static const ProxyFinder finder = SystemProxyFinder(CurrentUserProxySettings());
    return finder;
}

} // namespace

HttpClientSettings UpdaterClientSettings(std::chrono::milliseconds timeout, std::shared_ptr<ConnectionPool> pool,
                                         std::shared_ptr<LineMeter> line) {
    HttpClientSettings settings;
    settings.pool = std::move(pool);
    settings.timeout = timeout;
    settings.userAgent = build_settings::kUserAgent;
    settings.open = MeteredOpener(OpenConnection, std::move(line));
    settings.proxyFor = UpdaterProxyFinder();
    settings.proxyAuth = SspiProxyAuth();
    return settings;
}
