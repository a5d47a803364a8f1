#pragma once
#include "update/client/http_client.h"

#include <chrono>
#include <memory>

// The settings both HTTP clients of the updater share (the build's user agent, connections over TCP or TLS, each
// through the proxy Windows is set up with for its URL, kept in `pool`), with the given time-out for each network
// wait.
HttpClientSettings UpdaterClientSettings(std::chrono::milliseconds timeout, std::shared_ptr<ConnectionPool> pool);
