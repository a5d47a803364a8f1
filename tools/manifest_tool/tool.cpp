#include "tools/manifest_tool/tool.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tools/manifest_tool/manifest_check.h"
#include "tools/manifest_tool/manifest_writer.h"
#include "tools/manifest_tool/release_scan.h"
#include "update/text.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kDefaultCodePage = 936;

constexpr const char* kUsage =
    "usage: vornik-manifest [--code-page N] [--output|-o FILE] RELEASE_FOLDER BASE_URL\n"
    "       vornik-manifest [--code-page N] --check MANIFEST --installed FOLDER\n"
    "Writes the update manifest of a release folder (every file, subfolders included, each with its version and\n"
    "BASE_URL joined with its path), or checks a manifest against an installed folder: what the updater would\n"
    "queue, leave alone or skip, and why. N is the ANSI code page of the clients (default 936).\n";

struct Options {
    unsigned codePage = kDefaultCodePage;
    std::optional<fs::path> output, check, installed;
    std::vector<std::string> positional;
};

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Shown(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Returns nothing, after telling `err` why, when the arguments make no sense.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::ostream& err) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue =
            arg == "--code-page" || arg == "--output" || arg == "-o" || arg == "--check" || arg == "--installed";
        if (takesValue && i + 1 == args.size()) {
            err << arg << " needs a value\n" << kUsage;
            return std::nullopt;
        }
        if (arg == "--code-page") {
            const std::string& value = args[++i];
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.codePage);
            if (error != std::errc() || end != value.data() + value.size() || options.codePage == 0) {
                err << "--code-page takes a code page number, such as 936\n";
                return std::nullopt;
            }
        } else if (arg == "--output" || arg == "-o") {
            options.output = PathOf(args[++i]);
        } else if (arg == "--check") {
            options.check = PathOf(args[++i]);
        } else if (arg == "--installed") {
            options.installed = PathOf(args[++i]);
        } else if (arg == "--help" || arg == "-h") {
            err << kUsage;
            return std::nullopt;
        } else if (arg.starts_with("--")) {
            err << "unknown option " << arg << "\n" << kUsage;
            return std::nullopt;
        } else {
            options.positional.push_back(arg);
        }
    }
    const bool checking = options.check || options.installed;
    if (checking ? !(options.check && options.installed && options.positional.empty() && !options.output)
                 : options.positional.size() != 2) {
        err << kUsage;
        return std::nullopt;
    }
    return options;
}

bool CodePageKnown(unsigned codePage) {
    try {
        Utf16ToCodePageExact(u"a", codePage);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

int WriteManifest(const Options& options, std::ostream& out, std::ostream& err) {
    const fs::path folder = PathOf(options.positional[0]);
    const std::string& base = options.positional[1];
    if (auto problem = BaseUrlProblem(base)) {
        err << *problem << ": " << base << "\n";
        return 2;
    }
    if (!fs::is_directory(folder)) {
        err << "not a folder: " << Shown(folder) << "\n";
        return 2;
    }
    const ReleaseScan scan = ScanRelease(folder, options.codePage, options.output.value_or(fs::path()));
    for (const std::string& warning : scan.warnings)
        err << "warning: " << warning << "\n";
    for (const std::string& refusal : scan.refusals)
        err << "refused: " << refusal << "\n";
    if (!scan.refusals.empty()) {
        err << "no manifest written: rename or remove the refused files\n";
        return 1;
    }
    std::vector<ManifestEntry> entries;
    for (const ReleaseFile& file : scan.files)
        entries.push_back({file.name.file, file.version, JoinUrl(base, file.name.urlPath)});
    const std::string text = ManifestText(entries);
    if (!options.output) {
        out << text;
        return out.flush() ? 0 : 2;
    }
    {
        std::ofstream file(*options.output, std::ios::binary | std::ios::trunc);
        if (file.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
            err << "wrote " << entries.size() << " entries to " << Shown(*options.output) << "\n";
            return 0;
        }
    }
    std::error_code ignored;
    fs::remove(*options.output, ignored);
    err << "cannot write " << Shown(*options.output) << "\n";
    return 2;
}

const char* OutcomeText(EntryOutcome outcome) {
    switch (outcome) {
    case EntryOutcome::Queued:
        return "queued    ";
    case EntryOutcome::NotQueued:
        return "unchanged ";
    case EntryOutcome::Skipped:
        return "skipped   ";
    }
    return "";
}

int CheckInstalled(const Options& options, std::ostream& out, std::ostream& err) {
    std::ifstream file(*options.check, std::ios::binary);
    std::stringstream text;
    if (!file || !(text << file.rdbuf())) {
        err << "cannot read " << Shown(*options.check) << "\n";
        return 2;
    }
    if (!fs::is_directory(*options.installed)) {
        err << "not a folder: " << Shown(*options.installed) << "\n";
        return 2;
    }
    const CheckReport report = CheckManifest(text.str(), *options.installed, options.codePage);
    for (std::size_t i = 0; i < report.verdicts.size(); ++i) {
        const EntryVerdict& verdict = report.verdicts[i];
        out << "entry " << i << ": " << OutcomeText(verdict.outcome)
            << Utf16ToUtf8(CodePageToUtf16(verdict.entry.file, options.codePage)) << ": " << verdict.reason << "\n";
        if (!verdict.problem.empty())
            out << "    problem: " << verdict.problem << "\n";
    }
    if (report.unread > 0)
        out << "not read: " << report.unread << " later entr" << (report.unread == 1 ? "y" : "ies") << "\n";
    if (!report.stop.empty())
        out << "stop: " << report.stop << "\n";
    if (report.rows > 0)
        out << "result: the updater downloads " << report.rows << " file" << (report.rows == 1 ? "" : "s") << "\n";
    else if (report.upToDate)
        out << "result: the updater reports that everything is up to date\n";
    else
        out << "result: the updater queues nothing, yet does not report up to date: its window stays open, idle\n";
    return report.Clean() ? 0 : 1;
}

} // namespace

int RunManifestTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = ParseArguments(args, err);
    if (!options)
        return 2;
    if (!CodePageKnown(options->codePage)) {
        err << "code page " << options->codePage << " is not known on this system\n";
        return 2;
    }
    try {
        return options->check ? CheckInstalled(*options, out, err) : WriteManifest(*options, out, err);
    } catch (const std::exception& e) {
        err << "error: " << e.what() << "\n";
        return 2;
    }
}
