#pragma once

class TMainForm;

// The update workflow as the main window knows it: the handlers of the window's two private messages, each given
// the window it runs for. app/ provides it; the UI tests give the window a recording one.
class Workflow {
public:
    // WM_CHECKUPDATE: the check phase.
    virtual void CheckForUpdates(TMainForm& form) = 0;
    // WM_DOWNLOADUPDATE: the download phase.
    virtual void DownloadUpdates(TMainForm& form) = 0;

protected:
    ~Workflow() = default;
};
