/*
 * Holds the main window's stored layout as constant data: 96-dpi bounds, colours and fonts, with
 * every label font made from one base font.
 */
#include "ui/form_layout.h"

namespace {

// Base font: the negative height means a 12-pixel character height, which CreateLayoutFont scales;
// the character set is GB2312.
constexpr FontSettings kSongTi12{.face = L"\u5b8b\u4f53", .height = -12, .charset = GB2312_CHARSET};

// Works on a copy, so kSongTi12 stays as it is; Bold(kSongTi12, kTitleColor) keeps its face,
// height and charset.
constexpr FontSettings Bold(FontSettings font, COLORREF color) {
    font.bold = true;
    font.color = color;
    return font;
}

// These are COLORREF numbers, 0x00BBGGRR, while the notes give RGB: 10315831 is 0x9D6837, which is
// red 0x37, green 0x68, blue 0x9D.
constexpr COLORREF kTitleColor = 10315831;        // #37689D
constexpr COLORREF kColumnCaptionColor = 9721110; // #165594
constexpr COLORREF kBandHighlight = 16112062;     // #BED9F5

} // namespace

// The close button spans 550 to 573, 4 pixels short of the 577-wide client. Anchored right and not
// left, it keeps that gap and its width as the window widens. RzSeparator1, aligned to the top,
// follows the client width, and Label1, having no font, takes the window's.
const MainFormLayout kMainFormLayout{
    .form = {.clientWidth = 577, .clientHeight = 478, .color = 16378073 /* #D9E8F9 */, .font = kSongTi12},
    .RzSeparator1 = {.bounds = {0, 0, 577, 32},
                     .align = Align::Top,
                     .color = kWhite,
                     .highlightColor = kBandHighlight,
                     .showGradient = true,
                     .cursor = IDC_HAND},
    .ButtonClose = {.bounds = {550, 4, 23, 22},
                    .anchors = {.left = false, .top = true, .right = true},
                    .cursor = IDC_HAND,
                    .id = kButtonCloseId},
    .LabelTitle = {.bounds = {38, 10}, .font = Bold(kSongTi12, kTitleColor)},
    .ImageAppIcon = {.bounds = {0, 0, 32, 32}},
    // The maker's copyright line: 33 full-width characters, 396 pixels in the window's font, so it ends at the
    // right edge.
    .Label1 = {.bounds = {182, 457},
               .caption = L"\u7248\u6743\u6240\u6709\u3000\uff08\uff23\uff09\uff12\uff10\uff12\uff16\u3000"
                          L"\uff36\uff4f\uff52\uff4e\uff49\uff4b\u8f6f\u4ef6\u6709\u9650\u516c\u53f8\u3000"
                          L"\u4fdd\u7559\u6240\u6709\u6743\u5229\u3002",
               .font = std::nullopt, // the window's
               .enabled = false},
    .Label2 = {.bounds = {8, 48}, .caption = L"\u6587\u4ef6", .font = Bold(kSongTi12, kColumnCaptionColor)},
    .Label3 = {.bounds = {272, 48},
               .caption = L"\u6700\u65b0\u7248\u672c",
               .font = Bold(kSongTi12, kColumnCaptionColor)},
    .Label4 = {.bounds = {416, 48},
               .caption = L"\u5f53\u524d\u7248\u672c",
               .font = Bold(kSongTi12, kColumnCaptionColor)},
    .Panel1 = {.bounds = {8, 64, 561, 345}, .loweredBevel = true},
    .ListView1 = {.columns = {{{.width = 0, .autoSize = true}, {.width = 150}, {.width = 150}}},
                  .showColumnHeaders = false,
                  .rowSelect = true},
    .Panel2 = {.bounds = {8, 417, 561, 32}, .loweredBevel = false, .parentColor = true},
    .ProgressBar = {.barColor = kHighlightColor,
                    .barColorStop = kBandHighlight,
                    .backColor = kWhite,
                    .backColorStop = 14277081, // #D9D9D9
                    .fillTextColor = kWhite,
                    .font = {.face = L"MS Sans Serif",
                             .height = -19,
                             .charset = ANSI_CHARSET,
                             .bold = true,
                             .color = kHighlightColor}},
};
