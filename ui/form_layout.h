#pragma once
#include <windows.h>

#include "ui/close_button.h"
#include "ui/header_band.h"
#include "ui/icon_image.h"
#include "ui/layout_types.h"
#include "ui/panel.h"
#include "ui/pending_list.h"
#include "ui/progress_bar.h"
#include "ui/static_label.h"

// Stored settings of the main window itself.
struct FormSettings {
    int clientWidth = 0;
    int clientHeight = 0;
    COLORREF color = 0;
    FontSettings font; // taken by every control without a font of its own
    bool screenCenter = true;
};

// The main window's stored layout: the window, then its controls in creation (and painting) order. The list
// fills Panel1 inside its bevel and the progress bar fills Panel2. Captions that depend on the running program
// (the title) are set by code when the window is created.
struct MainFormLayout {
    FormSettings form;
    HeaderBandSettings RzSeparator1;
    CloseButtonSettings ButtonClose;
    LabelSettings LabelTitle;
    ImageSettings ImageAppIcon;
    LabelSettings Label1;
    LabelSettings Label2;
    LabelSettings Label3;
    LabelSettings Label4;
    PanelSettings Panel1;
    ListViewSettings ListView1;
    PanelSettings Panel2;
    ProgressBarSettings ProgressBar;
};

extern const MainFormLayout kMainFormLayout;

// Control identifier of the close button, with which it reports its clicks to the window.
constexpr int kButtonCloseId = 101;
