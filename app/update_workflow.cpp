#include "app/update_workflow.h"

#include "app/client_settings.h"
#include "app/message_pump.h"
#include "app/row_fetches.h"

UpdateWorkflow::UpdateWorkflow() : clHttpdl(UpdaterClientSettings(kDownloadTimeout, Connections)) {
    clHttpdl.SetDispatch(DispatchWaitingMessages);
}

UpdateWorkflow::~UpdateWorkflow() = default;
