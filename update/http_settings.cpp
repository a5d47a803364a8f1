/*
 * Builds the two clients' settings, which differ only in the per-wait timeout; the last member is
 * left empty.
 */
#include "update/http_settings.h"

#include "build_settings.h"

using namespace std::chrono_literals;

HttpClientSettings QueryClientSettings() {
    return HttpClientSettings{60000ms, build_settings::kUserAgent, {}};
}

HttpClientSettings DownloadClientSettings() {
    return HttpClientSettings{15000ms, build_settings::kUserAgent, {}};
}
