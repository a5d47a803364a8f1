#include <gtest/gtest.h>

#include "tests/ui/recording_workflow.h"

namespace {

// The terminate request is one-way for the process, so this binary holds one story: run, pump, terminate.
TEST(ApplicationTest, MainLoopShowsTheWindowAndEndsOnceAQuitRequestWasSeenByAPump) {
    Application.Initialize();
    ASSERT_NE(Application.Icon(), nullptr);
    Application.SetTitle(kAppTitle);
    RecordingWorkflow recorder;
    TMainForm form(recorder, TestProgramFolder());
    EXPECT_EQ(Application.MainWindow(), form.Handle());

    bool visibleDuringRun = false;
    recorder.onCheckUpdate = [&](TMainForm& f) {
        visibleDuringRun = IsWindowVisible(f.Handle()) != FALSE;
        // A nested pump meets the quit request and dispatches the rest of the queue all the same: the posted
        // message comes before the quit request, the pending paint after it.
        Application.Terminate();
        PostMessageW(f.Handle(), WM_DOWNLOADUPDATE, 0, 0);
        InvalidateRect(f.ProgressBar.Handle(), nullptr, FALSE);
        Application.ProcessMessages();
        EXPECT_TRUE(Application.Terminated());
        EXPECT_EQ(recorder.downloadUpdateCalls, 1);
        EXPECT_FALSE(GetUpdateRect(f.ProgressBar.Handle(), nullptr, FALSE));
    };
    Application.Run();

    EXPECT_TRUE(visibleDuringRun);
    EXPECT_EQ(recorder.checkUpdateCalls, 1);
    EXPECT_TRUE(Application.Terminated());
}

} // namespace
