/*
 * Builds the download client and reads the executable's file version for the run report.
 */
#include "app/update_workflow.h"

#include "app/client_settings.h"
#include "app/message_pump.h"
#include "app/row_fetches.h"
#include "update/os/full_path.h"
#include "update/text/ansi_text.h"
#include "update/version/file_version.h"

// Connections and Line are declared before clHttpdl, so both exist when its settings read them.
UpdateWorkflow::UpdateWorkflow() : clHttpdl(UpdaterClientSettings(kDownloadTimeout, Connections, Line)) {
    clHttpdl.SetDispatch(DispatchWaitingMessages);
    updaterVersion_ = GetFileVersionString(WideToAnsi(ExecutablePathName()));
}

UpdateWorkflow::~UpdateWorkflow() = default;
