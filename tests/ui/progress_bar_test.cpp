#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/recording_workflow.h"
#include "ui/form_layout.h"

namespace {

// One assignment to the bar: TotalParts when `total` is set, else PartsComplete.
struct Step {
    std::optional<std::uint32_t> total;
    std::uint32_t parts = 0;
};
Step Total(std::uint32_t value) {
    return {value, 0};
}
Step Parts(std::uint32_t value) {
    return {std::nullopt, value};
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint32_t totalParts;
    std::uint32_t partsComplete;
    std::uint16_t percent;
    int filledWidth; // of the 559-pixel interior
};

const Case kCases[] = {
    {"nothing assigned", {}, 0, 0, 0, 0},
    {"a quarter", {Total(200), Parts(50)}, 200, 50, 25, 140},
    {"12.5 rounds down to even", {Total(8), Parts(1)}, 8, 1, 12, 67},
    {"37.5 rounds up to even", {Total(8), Parts(3)}, 8, 3, 38, 212},
    {"0.5 rounds to 0", {Total(200), Parts(1)}, 200, 1, 0, 0},
    {"2.5 rounds to 2", {Total(200), Parts(5)}, 200, 5, 2, 11},
    {"half: filled width 279.5 rounds to even", {Total(2), Parts(1)}, 2, 1, 50, 280},
    {"more parts than total are held to the total", {Total(200), Parts(250)}, 200, 200, 100, 559},
    {"without a total, parts stay 0", {Parts(5)}, 0, 0, 0, 0},
    {"a new total resets the parts and the bar", {Total(200), Parts(100), Total(300)}, 300, 0, 0, 0},
    {"the same total changes nothing", {Total(200), Parts(100), Total(200)}, 200, 100, 50, 280},
    {"back to a total of 0", {Total(200), Parts(100), Total(0), Parts(7)}, 0, 0, 0, 0},
    {"all ones: half way", {Total(0xFFFFFFFFu), Parts(0x7FFFFFFFu)}, 0xFFFFFFFFu, 0x7FFFFFFFu, 50, 280},
    {"all ones: complete", {Total(0xFFFFFFFFu), Parts(0xFFFFFFFFu)}, 0xFFFFFFFFu, 0xFFFFFFFFu, 100, 559},
    {"parts compared unsigned", {Total(1000), Parts(0x80000000u)}, 1000, 1000, 100, 559},
    {"the next file starts from 0", {Total(100), Parts(100), Parts(0), Parts(30)}, 100, 30, 30, 168},
};

class ProgressBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Application.Initialize();
        Application.SetTitle(kAppTitle);
    }
    void SetUp() override {
        form_.emplace(recorder_, TestProgramFolder());
        ShowWindow(form_->Handle(), SW_SHOW);
        UpdateWindow(form_->Handle());
    }
    GradientProgressBar& bar() { return form_->ProgressBar; }
    std::wstring BarText() {
        wchar_t text[16] = {};
        GetWindowTextW(bar().Handle(), text, 16);
        return text;
    }

    RecordingWorkflow recorder_;
    std::optional<TMainForm> form_;
};

TEST_F(ProgressBarTest, CountsFollowTheContract) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        form_.emplace(recorder_, TestProgramFolder());
        for (const Step& step : c.steps) {
            if (step.total) {
                bar().SetTotalParts(*step.total);
            } else {
                bar().SetPartsComplete(step.parts);
            }
        }
        EXPECT_EQ(bar().TotalParts(), c.totalParts);
        EXPECT_EQ(bar().PartsComplete(), c.partsComplete);
        EXPECT_EQ(bar().Percent(), c.percent);
        EXPECT_EQ(bar().FilledWidth(), c.filledWidth);
        EXPECT_EQ(BarText(), std::to_wstring(c.percent) + L"%");
    }
}

// The text is made when asked for, so every way of asking must get it, cut to the caller's buffer.
TEST_F(ProgressBarTest, WindowTextIsThePercentForAnyBuffer) {
    bar().SetTotalParts(100);
    bar().SetPartsComplete(45);
    EXPECT_EQ(GetWindowTextLengthW(bar().Handle()), 3);
    struct {
        int size;
        const wchar_t* text;
    } const cases[] = {{16, L"45%"}, {4, L"45%"}, {3, L"45"}, {1, L""}};
    for (const auto& c : cases) {
        wchar_t text[16];
        std::fill(std::begin(text), std::end(text), L'#');
        const int copied = GetWindowTextW(bar().Handle(), text, c.size);
        EXPECT_EQ(std::wstring(text, static_cast<std::size_t>(copied)), c.text) << c.size;
        EXPECT_EQ(text[copied], L'\0') << c.size;
    }
    char ansi[16] = {};
    GetWindowTextA(bar().Handle(), ansi, 16);
    EXPECT_STREQ(ansi, "45%");
}

TEST_F(ProgressBarTest, InteriorIsTheBarLessItsOnePixelFrame) {
    RECT client;
    GetClientRect(bar().Handle(), &client);
    EXPECT_EQ(client.right, 561);
    EXPECT_EQ(client.bottom, 32);
    const RECT interior = bar().InteriorRect();
    EXPECT_EQ(interior.left, 1);
    EXPECT_EQ(interior.top, 1);
    EXPECT_EQ(interior.right - interior.left, 559);
    EXPECT_EQ(interior.bottom - interior.top, 30);
}

// Reads the top interior row of the bar from the screen, where the text never reaches: the filled part must
// show the bar's colour up to the split, the rest the background's.
void ExpectTopRowSplitAt(const GradientProgressBar& bar) {
    const ProgressBarSettings& stored = kMainFormLayout.ProgressBar;
    const RECT interior = bar.InteriorRect();
    const int split = interior.left + bar.FilledWidth();
    const WindowDc dc(bar.Handle());
    if (split > interior.left) {
        EXPECT_EQ(GetPixel(dc.get(), interior.left, interior.top), ResolveColor(stored.barColor));
        EXPECT_EQ(GetPixel(dc.get(), split - 1, interior.top), ResolveColor(stored.barColor));
    }
    if (split < interior.right) {
        EXPECT_EQ(GetPixel(dc.get(), split, interior.top), ResolveColor(stored.backColor));
        EXPECT_EQ(GetPixel(dc.get(), interior.right - 1, interior.top), ResolveColor(stored.backColor));
    }
}

// A change after a quiet frame needs no message loop: a row's download blocks it between its reports.
TEST_F(ProgressBarTest, AChangeAfterAQuietFrameIsOnTheScreenAtItsSizeBeforeTheMessageLoopRuns) {
    struct {
        int width;           // of the whole bar
        std::uint32_t parts; // of 100
    } const steps[] = {{200, 45}, {200, 100}, {200, 0}, {561, 30}, {561, 50}, {300, 99}, {300, 10}, {561, 70}};
    // A new window first painted narrow, so that growing it later needs a larger off-screen bitmap.
    form_.emplace(recorder_, TestProgramFolder());
    SetWindowPos(bar().Handle(), nullptr, 0, 0, 200, 32, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(form_->Handle(), SW_SHOW);
    UpdateWindow(form_->Handle());
    bar().SetTotalParts(100);
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + " px, " + std::to_string(step.parts) + "%");
        RECT client;
        GetClientRect(bar().Handle(), &client);
        if (client.right != step.width) {
            // Resized and not yet repainted: the change itself must draw the bar at its new size.
            SetWindowPos(bar().Handle(), nullptr, 0, 0, step.width, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
        }
        Sleep(static_cast<DWORD>(GradientProgressBar::kFrame.count()) + 1);
        bar().SetPartsComplete(step.parts);
        ExpectTopRowSplitAt(bar());
        EXPECT_EQ(BarText(), std::to_wstring(step.parts) + L"%");
    }
}

// Changes closer together than a frame are drawn once: the last of them is on the screen when the frame has ended
// and the window's messages were dispatched, while the text follows every change at once.
TEST_F(ProgressBarTest, ABurstOfChangesEndsOnTheScreenWithItsLast) {
    bar().SetTotalParts(100);
    for (const std::uint32_t parts : {10u, 60u, 100u, 0u, 35u}) {
        bar().SetPartsComplete(parts);
        EXPECT_EQ(BarText(), std::to_wstring(parts) + L"%");
    }
    const auto end = std::chrono::steady_clock::now() + 10 * GradientProgressBar::kFrame;
    while (std::chrono::steady_clock::now() < end) {
        Application.ProcessMessages();
        Sleep(1);
    }
    ExpectTopRowSplitAt(bar());
}

TEST(RoundHalfEven, RoundsToNearestAndHalvesToEven) {
    struct {
        std::uint64_t numerator, denominator, rounded;
    } const cases[] = {{0, 7, 0},   {5, 10, 0},  {15, 10, 2}, {25, 10, 2},
                       {26, 10, 3}, {14, 10, 1}, {35, 10, 4}, {0xFFFFFFFFull * 100, 0xFFFFFFFFull, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.numerator, c.denominator), c.rounded) << c.numerator << "/" << c.denominator;
    }
}

} // namespace
