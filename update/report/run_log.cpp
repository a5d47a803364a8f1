#include "update/report/run_log.h"

#include "update/install/atomic_write.h"
#include "update/report/log_file.h"
#include "update/trust/freshness.h"

#include <array>

namespace {

// A text as one line of the run's lines: a line break or other control character in a file name or an error's text
// would otherwise make what follows it read as a run of its own.
std::string OneLine(std::string_view text, std::size_t maxBytes) {
    std::string line(text.substr(0, maxBytes));
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    return line;
}

} // namespace

std::string FormatRunLines(const RunReport& report, std::string_view folder, const std::vector<std::string>& notes,
                           std::int64_t unixTime) {
    std::string lines = FormatUtcTime(unixTime);
    lines.append(" ").append(OutcomeWord(report.outcome));
    lines.append(": queued ").append(std::to_string(report.files));
    lines.append(", failed ").append(std::to_string(report.failed));
    lines.append(", patched ").append(std::to_string(report.patched));
    lines.append(", ").append(std::to_string(report.bytes)).append(" bytes received");
    lines.append(", ").append(std::to_string(report.ms)).append(" ms");
    lines.append("; release ").append(report.release.empty() ? "-" : OneLine(report.release, kMaxNoteBytes));
    lines.append(", serial ").append(report.serial.empty() ? "-" : OneLine(report.serial, kMaxNoteBytes));
    lines.append(", updater ").append(report.updater.empty() ? "-" : OneLine(report.updater, kMaxNoteBytes));
    lines.append("\r\n  folder ").append(OneLine(folder, kMaxNoteBytes * 2)).append("\r\n");
    for (std::size_t i = 0; i < notes.size() && i < kMaxRunNotes; ++i)
        lines.append("  ").append(OneLine(notes[i], kMaxNoteBytes)).append("\r\n");
    if (notes.size() > kMaxRunNotes)
        lines.append("  and ").append(std::to_string(notes.size() - kMaxRunNotes)).append(" more\r\n");
    return lines;
}

std::string_view NewestRuns(std::string_view text, std::size_t room, std::size_t maxBytes) {
    std::size_t begin = 0;
    while (begin < text.size() && text.size() - begin + room > maxBytes) {
        // The next run's first line: a line that does not begin with a blank.
        std::size_t next = begin;
        do {
            next = text.find('\n', next);
            next = next == std::string_view::npos ? text.size() : next + 1;
        } while (next < text.size() && text[next] == ' ');
        begin = next;
    }
    return text.substr(begin);
}

void AppendRunLines(const std::string& path, std::string_view lines, std::size_t maxBytes) {
    const std::uint64_t size = LogFileSize(path).value_or(0);
    if (size + lines.size() <= maxBytes) {
        AppendToLogFile(path, lines);
        return;
    }
    // A new file in the log's place: a kill meanwhile leaves the old log whole.
    const std::string text = ReadLogFile(path);
    const std::array<std::string_view, 2> pieces = {NewestRuns(text, lines.size(), maxBytes), lines};
    WriteFileAtomically(path, pieces);
}
