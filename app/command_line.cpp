/*
 * Skips the program's own name by the same rule as any argument, so a quoted name that holds
 * blanks is passed over whole before the argument returned.
 */
#include "app/command_line.h"

namespace {

bool IsSeparator(wchar_t c) {
    return c <= L' ';
}

// Reads one argument from `rest`, advancing past it.
std::wstring NextArgument(std::wstring_view& rest) {
    while (!rest.empty() && IsSeparator(rest.front()))
        rest.remove_prefix(1);
    std::wstring argument;
    bool quoted = false;
    while (!rest.empty() && (quoted || !IsSeparator(rest.front()))) {
        // An unmatched quote keeps everything up to the line's end in one argument: a"b c reads as
        // ab c.
        if (rest.front() == L'"')
            quoted = !quoted;
        else
            argument += rest.front();
        rest.remove_prefix(1);
    }
    return argument;
}

} // namespace

std::wstring FirstArgument(std::wstring_view commandLine) {
    NextArgument(commandLine); // the program's own name
    return NextArgument(commandLine);
}
