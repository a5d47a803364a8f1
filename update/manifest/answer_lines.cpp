/*
 * Normalises line breaks in the query answer, ending every line in CR LF.
 */
#include "update/manifest/answer_lines.h"

std::string JoinAnswerLines(std::string_view body) {
    // With no NUL byte, find returns npos and the whole body is kept.
    body = body.substr(0, body.find('\0'));
    std::string text;
    text.reserve(body.size() + 2);
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = body.size();
        text.append(body.substr(start, end - start));
        text += "\r\n";
        start = end + 1;
        // CR followed by LF is consumed as one break. So "a\r\nb" gives "a\r\nb\r\n", "a\n\nb"
        // keeps an empty line, a trailing break adds no extra line, and an empty body gives "".
        if (end < body.size() && body[end] == '\r' && start < body.size() && body[start] == '\n')
            ++start;
    }
    return text;
}
