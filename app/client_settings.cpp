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
    // Asked at the first request, not when the settings are made: reading the user's proxy settings loads WinHTTP
    // and the DLLs below it, and the workflow is made before the window, whose first frame needs none of them.
    settings.proxyFor = [](const Url& url, const WaitPolicy& policy) { return UpdaterProxyFinder()(url, policy); };
    settings.proxyAuth = SspiProxyAuth();
    return settings;
}
