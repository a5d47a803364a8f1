#include "tests/ui/workflow_double.h"

// The real client lives in app/; the window only holds it.
class HttpClient {};

WorkflowRecorder Recorder;

TMainForm::TMainForm() {
    LoadForm();
}

TMainForm::~TMainForm() = default;

void TMainForm::WMCheckUpdate() {
    ++Recorder.checkUpdateCalls;
    if (Recorder.onCheckUpdate) {
        Recorder.onCheckUpdate(*this);
    }
}

void TMainForm::WMDownloadUpdate() {
    ++Recorder.downloadUpdateCalls;
}
