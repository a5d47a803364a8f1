/*
 * Writes and reads the journal's text: a head line, a release line, one "file" line per entry, an
 * "end" line giving the entry count, then any stage marks. JournalText and JournalMark produce
 * what is written. ParseJournal reads it back whole line by whole line through NextLine and
 * NextField, and gives nothing for any text off that shape, such as one cut before its end line or
 * one holding an unknown mark.
 */
#include "update/commit/release_journal.h"

#include "update/install/install_name.h"
#include "update/install/leftover_name.h"

#include <charconv>

namespace {

// The first line of every journal; a text starting with any other line is read no further.
constexpr std::string_view kHead = "vornik release journal 1";

// The next whole line of `text` (without its line feed), or nothing when only a cut-off piece is left.
std::optional<std::string_view> NextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    // A last piece with no line feed is what a killed write leaves, so it never counts as a line.
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

// The next blank-separated field of `line`.
std::string_view NextField(std::string_view& line) {
    const std::size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    // With no blank left, the whole rest is the field and the line is emptied, so any later field
    // is empty.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    return field;
}

std::optional<JournalEntry> ParseEntry(std::string_view line) {
    if (NextField(line) != "file")
        return std::nullopt;
    JournalEntry entry;
    const std::string_view hadOld = NextField(line);
    const std::string_view size = NextField(line);
    const std::string_view hash = NextField(line);
    const std::optional<Sha256Digest> sha256 = ParseSha256Hex(hash);
    // from_chars accepts a leading minus but no plus or blank; "-5" is read and then refused by
    // the sign test below, and "12x" by the end test.
    const auto [sizeEnd, sizeError] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
    entry.staged = NextField(line);
    entry.aside = NextField(line);
    // The name is all that remains, blanks included: "file 1 120 - a b my app.dll" splits into
    // staged "a", aside "b" and name "my app.dll".
    entry.name = line;
    // Read back from the disk, so checked as a manifest name is: whatever wrote the file, nothing it names may
    // lie outside the folder or be anything but the updater's own scratch files.
    if ((hadOld != "0" && hadOld != "1") || sizeError != std::errc() || sizeEnd != size.data() + size.size() ||
        entry.size < 0 || (!sha256 && hash != "-") || !IsLeftoverName(entry.staged) || !IsLeftoverName(entry.aside) ||
        entry.name.empty() || !IsInstallableFileName(std::string_view(entry.name)))
        return std::nullopt;
    entry.hadOld = hadOld == "1";
    entry.sha256 = sha256;
    return entry;
}

} // namespace

std::string JournalText(const ReleaseJournal& journal) {
    std::string text = std::string(kHead) + "\nrelease " + journal.release + "\n";
    // The name goes last on each line because ParseEntry takes the rest of the line as the name.
    for (const JournalEntry& entry : journal.entries)
        text += "file " + std::string(entry.hadOld ? "1" : "0") + " " + std::to_string(entry.size) + " " +
                (entry.sha256 ? ToHex(*entry.sha256) : std::string("-")) + " " + entry.staged + " " + entry.aside +
                " " + entry.name + "\n";
    // The count lets ParseJournal tell a whole list from one cut short.
    text += "end " + std::to_string(journal.entries.size()) + "\n";
    return text;
}

std::string JournalMark(JournalStage stage) {
    return stage == JournalStage::committed ? "committed\n" : stage == JournalStage::takingBack ? "taking back\n" : "";
}

std::optional<ReleaseJournal> ParseJournal(std::string_view text) {
    if (NextLine(text) != kHead)
        return std::nullopt;
    ReleaseJournal journal;
    const std::optional<std::string_view> release = NextLine(text);
    // Eight is the length of "release ", so a release line with nothing after it is refused.
    if (!release || !release->starts_with("release ") || release->size() == 8)
        return std::nullopt;
    journal.release = release->substr(8);
    for (;;) {
        const std::optional<std::string_view> line = NextLine(text);
        if (!line)
            return std::nullopt;
        if (line->starts_with("end ")) {
            std::size_t count = 0;
            const std::string_view digits = line->substr(4);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
            // Two file lines need "end 2"; "end 3" or "end 2x" gives nothing.
            if (error != std::errc() || end != digits.data() + digits.size() || count != journal.entries.size())
                return std::nullopt;
            break;
        }
        std::optional<JournalEntry> entry = ParseEntry(*line);
        if (!entry)
            return std::nullopt;
        journal.entries.push_back(std::move(*entry));
    }
    while (const std::optional<std::string_view> mark = NextLine(text)) {
        // committed is taken once and only from begun; taking back may follow either stage, and
        // after it committed is refused.
        if (*mark == "committed" && journal.stage == JournalStage::begun)
            journal.stage = JournalStage::committed;
        else if (*mark == "taking back")
            journal.stage = JournalStage::takingBack;
        else
            return std::nullopt;
    }
    return journal;
}
