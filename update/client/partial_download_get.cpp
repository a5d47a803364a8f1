#include "update/client/partial_download_get.h"

void GetContinuingSaved(HttpClient& client, const std::string& url, CheckedSink& checked, PartialDownload& partial) {
    try {
        client.Get(url, checked, &partial);
        checked.Finish();
        return;
    } catch (const DownloadMismatch&) {
        if (!partial.Continued() || !checked.Restart())
            throw;
    }
    // Asked outside the handler: a fetch on a fiber must not wait inside one.
    client.Get(url, checked);
    checked.Finish();
}
