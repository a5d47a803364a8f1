/*
 * Checks a manifest file name one component at a time, rejecting ":" anywhere and any component
 * made only of dots and spaces other than a single ".".
 */
#include "update/install/install_name.h"

#include "update/text/text.h"

bool IsInstallableFileName(std::u16string_view fileName) {
    if (fileName.find(u':') != std::u16string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = fileName.find_first_of(u"\\/", start);
        std::u16string_view component = fileName.substr(start, end == std::u16string_view::npos ? end : end - start);
        // Empty components, as in "a//b" or a trailing "/", pass. For example, "./x" passes while
        // "a/../b" and "a/. ./b" fail.
        bool onlyDotsAndSpaces = !component.empty() && component.find_first_not_of(u". ") == std::u16string_view::npos;
        if (onlyDotsAndSpaces && component != u".")
            return false;
        if (end == std::u16string_view::npos)
            return true;
        start = end + 1;
    }
}

bool IsInstallableFileName(std::string_view ansiFileName) {
    // Converts to UTF-16 first so that components are split at characters, not bytes.
    return IsInstallableFileName(AnsiToUtf16(ansiFileName));
}
