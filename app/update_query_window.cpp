// The update query as the main window runs it: a client of its own, the window's pump and warning box.
#include "app/client_settings.h"
#include "app/message_pump.h"
#include "ui/mainFormUnit.h"
#include "update/update_query.h"

std::shared_ptr<const ManifestDocument> TMainForm::QueryUpdateList(const std::string& url,
                                                                   const std::vector<std::string>& names,
                                                                   const std::vector<std::string>& values) {
    QueryHooks hooks;
    hooks.dispatch = DispatchWaitingMessages;
    hooks.exchangeFailed = [] {
        Application.ShowMessageBox(L"无法连接到服务器,操作失败(请检查网络是否正常).", MB_OK | MB_ICONWARNING);
    };
    return ::QueryUpdateList(url, names, values, UpdaterClientSettings(std::chrono::milliseconds(60000)), hooks);
}
