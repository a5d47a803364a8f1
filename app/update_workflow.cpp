#include "app/update_workflow.h"

#include "app/client_settings.h"
#include "app/message_pump.h"

UpdateWorkflow::UpdateWorkflow() : clHttpdl(UpdaterClientSettings(std::chrono::milliseconds(15000), Connections)) {
    clHttpdl.SetDispatch(DispatchWaitingMessages);
}
