#pragma once
#include "update/http_client.h"

// Plain TCP connections to 127.0.0.1 for the HTTP tests, with the read time-out of the wait policy; https is
// refused. Stands in until the engine's own transport is available.
ConnectionOpener PlainLoopbackOpener();
