#include "update/text/text.h"

#include <gtest/gtest.h>

#include "tests/support/ansi_locale.h"

#ifdef _WIN32
#include "update/text/ansi_text.h"
#endif

TEST(TrimControl, RemovesBytesUpToSpaceAtBothEnds) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n1.0.0.1 \x01", "1.0.0.1"},
        {"a b", "a b"},
        {std::string("\0x\0", 3), "x"},
        {"\xA1\xA1", "\xA1\xA1"}, // bytes above 127 are text, not blanks
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimControl(c.in), c.out) << "input: " << c.in;
}

TEST(DecodeUtf8, FollowsTheAnswerRulesNotUnicodes) {
    struct {
        const char* name;
        std::string in;
        std::optional<std::u16string> out;
    } cases[] = {
        {"empty", "", u""},
        {"ascii and control bytes", std::string("a\0\x7F", 3), std::u16string(u"a\0\x7F", 3)},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE5\x8D\xB3\xE6\x97\xB6", u"\u5373\u65F6"},
        {"byte-order mark is a character", "\xEF\xBB\xBF", u"\uFEFF"},
        {"overlong form is taken", "\xC0\x80", std::u16string(1, u'\0')},
        {"surrogate code is taken", "\xED\xA0\x80", u"\xD800"},
        {"0xF0 leads three bytes", "\xF0\x9F\x98", u"\x07D8"},
        {"0xFF leads three bytes", "\xFF\xBF\xBF", u"\xFFFF"},
        {"continuation byte leads two bytes", "\x80\x80", std::u16string(1, u'\0')},
        {"0xA0 leads three bytes", "\xA0\x80\x81", u"\x0001"},
        {"four-byte form breaks at its fourth byte", "\xF0\x9F\x98\x80", std::nullopt},
        {"cut-off two bytes", "a\xC3", std::nullopt},
        {"cut-off three bytes", "\xE5\x8D", std::nullopt},
        {"ascii after lead", "\xC3(", std::nullopt},
        {"lead after lead", "\xE5\xE5\x8D", std::nullopt},
        {"GBK text", "\xBC\xB4\xCA\xB1", std::nullopt},
        {"bad sequence late in valid text", "abc\xE5\x8D\xB3 d\xC3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeUtf8(c.in), c.out) << c.name;
}

TEST(Utf16ToCodePage, ConvertsToGbk) {
    EXPECT_EQ(Utf16ToCodePage(u"Vornik\u5373\u65F6", 936), "Vornik\xBC\xB4\xCA\xB1");
    EXPECT_EQ(Utf16ToCodePage(u"", 936), "");
    // Thai has no place in code page 936: the default character stands in, and the text goes on.
    EXPECT_EQ(Utf16ToCodePage(u"a\u0E01b", 936), "a?b");
}

TEST(CodePage, ExactConversionRefusesWhatTheCodePageLacksAndConvertsBack) {
    struct {
        std::u16string text;
        unsigned codePage;
        std::optional<std::string> exact;
    } cases[] = {
        {u"", 936, ""},
        {u"Vornik\u5373\u65F6", 936, "Vornik\xBC\xB4\xCA\xB1"},
        {u"\u76AE\u80A4\\\u84DD", 936, "\xC6\xA4\xB7\xF4\\\xC0\xB6"},
        {u"a\u0E01b", 936, std::nullopt}, // Thai
        {u"\u00C0", 936, std::nullopt},   // best fit would make it "A"
        {u"\u00C0", 1252, "\xC0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToCodePageExact(c.text, c.codePage), c.exact) << "code page " << c.codePage;
        if (c.exact) {
            EXPECT_EQ(CodePageToUtf16(*c.exact, c.codePage), c.text) << "code page " << c.codePage;
        }
    }
    EXPECT_EQ(Utf8ToCodePage("\xEF\xBB\xBF<a>\xE5\x8D\xB3</a>", 936), "<a>\xBC\xB4</a>");
    EXPECT_EQ(Utf8ToCodePage("<a>\xBC\xB4\xCA\xB1</a>", 936), "");
    EXPECT_THROW(Utf16ToCodePageExact(u"a", 77777), std::runtime_error);
}

// A character the code page lacks becomes "?", which Windows refuses in a file name (the updater then treats the
// entry as any name Windows cannot create), never a look-alike that would name another file ("\u010Dore.dll" as
// "core.dll"). Natively iconv has no best fit; Windows has it unless told not to.
TEST(CodePage, ACharacterTheCodePageLacksNeverBecomesALookAlike) {
    struct {
        std::u16string name;
        unsigned codePage;
        std::string converted;
    } cases[] = {
        {u"\u010Dore.dll", 1252, "?ore.dll"},         // c with caron
        {u"c\u014Dre.dll", 1252, "c?re.dll"},         // o with macron
        {u"\uFF43ore.dll", 1252, "?ore.dll"},         // fullwidth c
        {u"skins\\\u0101.dll", 1252, "skins\\?.dll"}, // a with macron
        {u"c\u00F6re.dll", 1252, "c\xF6re.dll"},      // in the code page: kept
        {u"c\u00F6re.dll", 936, "c?re.dll"},          {u"\u00C0.dll", 936, "?.dll"},
    };
    for (const auto& c : cases) {
        const std::string converted = Utf16ToCodePage(c.name, c.codePage);
        EXPECT_EQ(converted, c.converted) << "code page " << c.codePage << ": " << converted;
    }
    EXPECT_EQ(Utf8ToCodePage("<a>\xC4\x8Dore.dll</a>", 1252), "<a>?ore.dll</a>");
}

#ifdef _WIN32
TEST(Utf8ToAnsi, ConvertsToTheProcessCodePage) {
    // scripts/wine-run gives the tests code page 936.
    EXPECT_EQ(Utf8ToAnsi("\xE5\x8D\xB3\xE6\x97\xB6"), "\xBC\xB4\xCA\xB1");
    EXPECT_EQ(Utf16ToAnsiExact(u"\u5373"), "\xBC\xB4");
    EXPECT_EQ(Utf16ToAnsiExact(u"\u0E01"), std::nullopt);
    // The updater's folder in the wide form the system gives: a folder the code page cannot name is not taken for
    // its look-alike.
    EXPECT_EQ(WideToAnsi(L"C:\\\u00C0\\\u5373\\"), "C:\\?\\\xBC\xB4\\");
    EXPECT_EQ(AnsiToWide("C:\\\xBC\xB4\\"), L"C:\\\u5373\\");
}
#else
TEST(Utf8ToAnsi, ConvertsToTheCodesetOfTheEnvironmentsLocale) {
    {
        ScopedAnsiLocale locale("C.UTF-8");
        EXPECT_EQ(Utf8ToAnsi("\xE5\x8D\xB3\xE6\x97\xB6"), "\xE5\x8D\xB3\xE6\x97\xB6");
        EXPECT_EQ(Utf16ToAnsiExact(u"\u0E01"), "\xE0\xB8\x81");
    }
    {
        ScopedAnsiLocale locale("C");
        EXPECT_EQ(Utf8ToAnsi("a\xE5\x8D\xB3\xE6\x97\xB6"), "a??");
        EXPECT_EQ(Utf16ToAnsiExact(u"a\u5373"), std::nullopt);
        EXPECT_EQ(Utf16ToAnsiExact(u"abc"), "abc");
    }
    {
        ScopedAnsiLocale locale("xx_NOWHERE.UTF-8"); // not on this machine: the "C" locale's codeset
        EXPECT_EQ(Utf8ToAnsi("a\xC3\xA9"), "a?");
    }
}
#endif

TEST(Utf8ToAnsi, DropsALeadingByteOrderMarkAndRejectsBadText) {
    struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"leading mark dropped", "\xEF\xBB\xBF<?xml?>", "<?xml?>"},
        {"mark alone", "\xEF\xBB\xBF", ""},
        {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF", Utf16ToAnsi(u"\uFEFF")},
        {"mark after the start is text", "a\xEF\xBB\xBF", "a" + Utf16ToAnsi(u"\uFEFF")},
        {"bad sequence empties everything", "\xEF\xBB\xBF<a>\xC3</a>", ""},
        {"GBK text", "<a>\xBC\xB4</a>", ""},
        {"line breaks and NUL kept", std::string("a\r\n\0b", 5), std::string("a\r\n\0b", 5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToAnsi(c.in), c.out) << c.name;
}
