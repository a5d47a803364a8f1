// The update query as the main window runs it: a client of its own, the window's pump and warning box, and, in a
// build with keys, the verification of the answer against them and the installation's highest accepted serial.
#include "app/client_settings.h"
#include "app/message_pump.h"
#include "app/system_time.h"
#include "app/trusted_keys.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/manifest/manifest.h"
#include "update/query/update_query.h"
#include "update/report/failure_text.h"
#include "update/trust/manifest_verification.h"
#include "update/trust/serial_store.h"

namespace {

// The answer checked against the keys and the serial floor; nullptr when refused, with the reason in `refusal`.
// The floor rises to every serial accepted. A floor that cannot be read refuses: forgetting it would let an old
// manifest back in.
std::shared_ptr<const ManifestDocument> VerifiedDocument(std::string_view answer, std::string& serial,
                                                         std::string& refusal) {
    const std::string store = UpdaterFolder() + kSerialStoreName;
    const std::optional<std::uint64_t> highest = ReadAcceptedSerial(store);
    if (!highest) {
        refusal = "the serial floor cannot be read";
        return nullptr;
    }
    ManifestVerification verification =
        VerifyManifestAnswer(answer, ParsePublicKeys(TrustedKeyTexts()), *highest, UnixTimeNow());
    if (verification.refusal != ManifestRefusal::None) {
        refusal = verification.detail;
        return nullptr;
    }
    serial = std::to_string(verification.freshness->serial);
    if (verification.freshness->serial > *highest) {
        try {
            RaiseAcceptedSerial(store, verification.freshness->serial);
        } catch (const std::system_error&) {
            // A folder the updater cannot write to takes no file either; the rows will say so one by one.
        }
    }
    return std::move(verification.document);
}

} // namespace

std::shared_ptr<const ManifestDocument> UpdateWorkflow::QueryUpdateList(const std::string& url,
                                                                        const std::vector<std::string>& names,
                                                                        const std::vector<std::string>& values) {
    QueryHooks hooks;
    hooks.dispatch = DispatchWaitingMessages;
    hooks.exchangeFailed = [this](const std::exception_ptr& failure) {
        Tally.noManifest = true;
        Tally.notes.push_back("query: " + DescribeFailure(failure));
        Application.ShowMessageBox(L"无法连接到服务器,操作失败(请检查网络是否正常).", MB_OK | MB_ICONWARNING);
    };
    const HttpClientSettings settings = UpdaterClientSettings(std::chrono::milliseconds(60000), Connections, Line);
    if (TrustedKeyTexts().empty())
        return ::QueryUpdateList(url, names, values, settings, hooks);

    const std::optional<std::string> answer = PostQueryForm(url, names, values, settings, hooks);
    try {
        // A failed exchange was reported already; it goes on as in a build without keys, to a document without
        // entries.
        if (!answer)
            return ParseManifest("");
        std::string refusal;
        std::shared_ptr<const ManifestDocument> document = VerifiedDocument(*answer, RunSerial, refusal);
        UpdateInfoRefused = document == nullptr;
        if (UpdateInfoRefused)
            Tally.notes.push_back("query: manifest refused: " + refusal);
        return document;
    } catch (...) {
        UpdateInfoRefused = true;
        Tally.notes.push_back("query: manifest refused: " + DescribeFailure(std::current_exception()));
        return nullptr;
    }
}
