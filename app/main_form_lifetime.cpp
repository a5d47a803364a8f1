// The parts of the main window that know the download client: its creation with the window, and its end.
#include "app/client_settings.h"
#include "app/message_pump.h"
#include "ui/mainFormUnit.h"
#include "update/http/http_client.h"

TMainForm::TMainForm()
    : clHttpdl(std::make_unique<HttpClient>(UpdaterClientSettings(std::chrono::milliseconds(15000)))) {
    clHttpdl->SetDispatch(DispatchWaitingMessages);
    clHttpdl->SetCancelCheck([this] { return CancelMarkerSet(); });
    clHttpdl->SetProgressHandler(
        [this](std::int64_t proceed, std::int64_t total) { clHttpdlReceiveProgress(clHttpdl.get(), proceed, total); });
    LoadForm();
}

TMainForm::~TMainForm() = default;
