#include "update/delta/patched_fetch.h"

#include <algorithm>

#include "update/delta/installed_file.h"
#include "update/delta/patch_applier.h"
#include "update/http/http_client.h"
#include "update/install/file_replacement.h"
#include "update/trust/checked_sink.h"

bool FetchByPatch(HttpClient& client, const std::string& installedPath, const ExpectedFile& entry,
                  const std::vector<PatchOffer>& offers, DownloadSink& output) {
    if (offers.empty() || entry.refused || !entry.Pinned() || *entry.size == 0)
        return false;
    try {
        InstalledFile installed(installedPath);
        const OldFileIdentity identity = installed.Identity();
        const auto offer =
            std::find_if(offers.begin(), offers.end(), [&](const PatchOffer& o) { return o.from == identity.sha256; });
        if (offer == offers.end())
            return false;
        CheckedSink result(output, entry);
        PatchApplier applier(installed, identity, result);
        CheckedSink patch(applier, offer->patch);
        client.Get(offer->url, patch);
        patch.Finish();
        applier.Finish();
        result.Finish();
        return true;
    } catch (const FileWriteError&) {
        throw;
    } catch (const RequestCancelled&) {
        throw; // the user closed the window: no whole file either
    } catch (...) {
        // The whole file is the fallback for whatever went wrong on the way, and it tells the user if it fails too.
        client.Close();
        return false;
    }
}
