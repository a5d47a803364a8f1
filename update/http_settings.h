#pragma once
#include "update/http_client.h"

// The update query's client: 60 s per network wait, the compiled-in user-agent text.
HttpClientSettings QueryClientSettings();
// The download client (clHttpdl): 15 s per network wait, the compiled-in user-agent text.
HttpClientSettings DownloadClientSettings();
