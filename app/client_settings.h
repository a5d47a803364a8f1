#pragma once
#include "update/client/http_client.h"
#include "update/report/line_meter.h"

#include <chrono>
#include <memory>

// The settings every HTTP client of the updater shares (the build's user agent, connections over TCP or TLS, each
// through the proxy Windows is set up with for its URL, kept in `pool`, counted by `line`), with the given time-out
// for each network wait.
HttpClientSettings UpdaterClientSettings(std::chrono::milliseconds timeout, std::shared_ptr<ConnectionPool> pool,
                                         std::shared_ptr<LineMeter> line);
