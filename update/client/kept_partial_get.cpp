#include "update/client/kept_partial_get.h"

void GetContinuingKept(HttpClient& client, const std::string& url, CheckedSink& checked, KeptPartial& kept) {
    try {
        client.Get(url, checked, &kept);
        checked.Finish();
        return;
    } catch (const DownloadMismatch&) {
        if (!kept.Continued() || !checked.Restart())
            throw;
    }
    // Asked outside the handler: a fetch on a fiber must not wait inside one.
    client.Get(url, checked);
    checked.Finish();
}
