#include "update/delta/patched_fetch.h"

#include <algorithm>

#include "update/client/http_client.h"
#include "update/delta/installed_file.h"
#include "update/delta/patch_applier.h"
#include "update/install/file_replacement.h"
#include "update/trust/checked_sink.h"

bool FetchByPatch(HttpClient& client, const std::string& installedPath, const ExpectedFile& entry,
                  const std::vector<PatchOffer>& offers, DownloadSink& output, const HashOfInstalled& hashOfInstalled,
                  PatchFallback* fellBack) {
    const auto fallBack = [fellBack](std::string why, std::exception_ptr failure) {
        if (fellBack)
            *fellBack = {std::move(why), std::move(failure)};
        return false;
    };
    if (offers.empty() || entry.refused || !entry.Pinned() || *entry.size == 0)
        return false;
    try {
        InstalledFile installed(installedPath);
        const std::optional<FileIdentity> hashed = hashOfInstalled ? hashOfInstalled() : installed.Identity();
        if (!hashed)
            return fallBack("the installed file cannot be read", nullptr);
        const FileIdentity identity = *hashed;
        const auto offer =
            std::find_if(offers.begin(), offers.end(), [&](const PatchOffer& o) { return o.from == identity.sha256; });
        if (offer == offers.end())
            return fallBack("no patch is made from the installed file", nullptr);
        // The applier proves the result against the entry's pins itself: one hash of the made bytes, not two.
        PatchApplier applier(installed, identity, {static_cast<std::uint64_t>(*entry.size), *entry.sha256}, output);
        CheckedSink patch(applier, offer->patch);
        client.Get(offer->url, patch);
        patch.Finish();
        applier.Finish();
        return true;
    } catch (const FileWriteError&) {
        throw;
    } catch (const RequestCancelled&) {
        throw; // the user closed the window: no whole file either
    } catch (...) {
        // The whole file is the fallback for whatever went wrong on the way, and it tells the user if it fails too.
        client.Close();
        return fallBack("the patch failed", std::current_exception());
    }
}
