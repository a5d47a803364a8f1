// The check phase: settle, identify the machine, ask the update service, and queue every file to replace.
#include "app/settle_ahead.h"
#include "app/settling_wait.h"
#include "app/trusted_keys.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/commit/refused_releases.h"
#include "update/commit/release_commit.h"
#include "update/delta/patch_offer.h"
#include "update/install/install_name.h"
#include "update/manifest/manifest.h"
#include "update/report/failure_text.h"
#include "update/report/release_name.h"
#include "update/resume/partial_download.h"
#include "update/text/ansi_text.h"
#include "update/text/text.h"
#include "update/trust/expected_file.h"
#include "update/trust/serial_store.h"
#include "update/version/entry_decision.h"
#include "update/version/file_version.h"

#include <build_settings.h>

namespace {

bool IsExistingFile(const std::string& path) {
    DWORD attributes = GetFileAttributesW(AnsiToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

void UpdateWorkflow::CheckForUpdates(TMainForm& form) {
    // The first frame is drawn before the thread below can take a core or the loader lock from it.
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    SettleAhead ahead;
    SettlingWait(
        600, [] { return static_cast<std::uint32_t>(GetTickCount()); }, [](DWORD ms) { Sleep(ms); },
        [] { Application.ProcessMessages(); });

    bool UpToDate = true;
    bool refused = false;
    RunMac = ahead.Mac();
    std::shared_ptr<const ManifestDocument> document = QueryUpdateList(build_settings::kUpdateUrl, {"mac"}, {RunMac});
    if (!document)
        Tally.noManifest = true;
    if (document) {
        RunRelease = ReadReleaseName(*document);
        // The rows wait until every entry is read: a release this installation refused adds none.
        struct Queued {
            std::string FileName, NewVersion, Url, CurVersion;
            ExpectedFile expected;
            std::vector<PatchOffer> offers;
            bool exists = false;
        };
        std::vector<Queued> queued;
        UnsignedReleaseKey unsignedKey;
        std::string folder;
        std::int32_t index = -1;
        const auto noteFailure = [this, &index] {
            // A failed query has its own note; its empty answer has no entries to read.
            if (!Tally.noManifest) {
                Tally.entriesUnreadable = true;
                Tally.notes.push_back((index < 0 ? std::string("entries: ") : "entry " + std::to_string(index) + ": ") +
                                      DescribeFailure(std::current_exception()));
            }
        };
        // Any failure ends the loop quietly: rows queued so far stay, later entries are not read.
        try {
            folder = UpdaterFolder();
            const std::int32_t count = GetEntryCount(document);
            for (index = 0; index < count; ++index) {
                const std::string FileName = TrimControl(GetEntryAttr(document, index, "file"));
                const std::string NewVersion = TrimControl(GetEntryAttr(document, index, "version"));
                const std::string Url = TrimControl(GetEntryAttr(document, index, "url"));
                const std::string installedPath = folder + FileName;
                ExpectedFile expected = ReadExpectedFile(document, index);
                unsignedKey.Add(FileName, expected.size, expected.sha256, NewVersion, Url);
                if (!IsInstallableFileName(FileName) || !ResolvesInsideFolder(folder, installedPath) ||
                    NamesSerialStore(folder, installedPath) || NamesReleaseRecord(folder, installedPath))
                    continue;
                // A signature that does not pin the file protects nothing: such a row fails, unfetched.
                if (!TrustedKeyTexts().empty() && !expected.Pinned())
                    expected.refused = true;
                const bool exists = IsExistingFile(installedPath);
                const std::string CurVersion = exists ? GetFileVersionString(installedPath) : std::string();
                if (ShouldQueueEntry(exists, CurVersion, NewVersion))
                    queued.push_back(
                        {FileName, NewVersion, Url, CurVersion, expected, ReadPatchOffers(document, index), exists});
            }
        } catch (...) {
            noteFailure();
        }
        ReleaseKey = RunSerial.empty() ? unsignedKey.Finish() : SignedReleaseKey(RunSerial);
        refused = !queued.empty() && IsReleaseRefused(folder + kRefusedReleasesName, ReleaseKey);
        Tally.refused = refused;
        if (refused)
            Tally.notes.push_back("the release offered was taken back here once and is refused");
        std::vector<std::string> claimed;
        try {
            const PendingList::RedrawHold hold(form.ListView1);
            for (Queued& row : refused ? std::vector<Queued>() : std::move(queued)) {
                UpToDate = false;
                form.AddUpdateItem(row.FileName, row.NewVersion, row.Url, row.CurVersion);
                ++Tally.queued;
                RowExpectations.push_back(row.expected);
                RowPatchOffers.push_back(std::move(row.offers));
                // Only a pinned, non-empty file is patched: nothing else could prove the result.
                if (row.exists && !RowPatchOffers.back().empty() && row.expected.Pinned() && !row.expected.refused &&
                    *row.expected.size != 0)
                    InstalledFileHashes.Ask(folder + row.FileName, *row.expected.size);
                claimed.push_back(row.FileName);
            }
            // What earlier runs saved of a download is wanted only while a queued file can continue it.
            PartialDownloads = RemoveUnclaimedPartials(folder, claimed);
            Carried = RemoveUnclaimedCarriedFiles(folder, claimed);
        } catch (...) {
            noteFailure();
        }
    }

    Application.ProcessMessages();
    Sleep(10);
    Application.ProcessMessages();
    PostMessageW(form.Handle(), WM_DOWNLOADUPDATE, 0, 0);
    if (UpdateInfoRefused) {
        // Not the up-to-date box: that would be false. Nothing was queued, so nothing is started either.
        Application.ShowMessageBox(L"无法验证升级信息,操作失败(升级信息可能已被篡改或已过期).", MB_OK | MB_ICONWARNING);
        form.ButtonCloseClick();
    } else if (refused) {
        // Not the up-to-date box either: a newer version is offered, but it crashed here and was taken back.
        Application.ShowMessageBox(L"服务器提供的新版本在本机启动失败,已拒绝安装(继续使用当前版本).",
                                   MB_OK | MB_ICONWARNING);
        form.ButtonCloseClick();
    } else if (UpToDate) {
        // The box's own loop dispatches the WM_DOWNLOADUPDATE just posted; with no rows it does nothing.
        Application.ShowMessageBox(L"您使用的版本是最新的，无需升级。", MB_OK | MB_ICONINFORMATION);
        form.ButtonCloseClick();
    } else if (form.ListView1.RowCount() == 0 && form.CancelMarkerSet()) {
        // Something was to be queued but no row could be added, so the download phase has nothing to end on;
        // a close made during the query set the marker and lost its quit request to the query's pump.
        Application.Terminate();
    }
}
