/*
 * Runs the manifest tool: arguments become an Options value naming one of four commands, the
 * clients' code page is checked, and the command runs. Write scans a release folder and hashes
 * each file the scan returns. It optionally adds patches and a signature, refuses a manifest too
 * large for the updater, and writes it to a file or standard output. Resign and Keygen hand over
 * to the signing commands; Check reads a manifest, optionally verifies it against public keys and
 * an installed folder's serial floor, then reports what the updater would do there. Exit codes are
 * 0 done, 1 refused or not clean, 2 wrong use or unreadable input, and any std::exception escaping
 * a command becomes an "error:" line and 2.
 */
#include "tools/manifest_tool/tool.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "tools/manifest_tool/manifest_check.h"
#include "tools/manifest_tool/manifest_writer.h"
#include "tools/manifest_tool/release_patches.h"
#include "tools/manifest_tool/release_scan.h"
#include "tools/manifest_tool/signing_commands.h"
#include "tools/manifest_tool/whole_file.h"
#include "update/client/http_client.h"
#include "update/crypto/sha256.h"
#include "update/text/text.h"
#include "update/trust/freshness.h"
#include "update/trust/serial_store.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kDefaultCodePage = 936;

// Printed to the error stream on every wrong use and on --help, both of which end with exit code
// 2.
constexpr const char* kUsage =
    "usage: vornik-manifest [--code-page N] [--output|-o FILE] [--release ID] RELEASE_FOLDER BASE_URL\n"
    "                       [--sign KEYFILE (--serial S | --previous MANIFEST) [--expires DURATION]]\n"
    "                       [--patch-from EARLIER_RELEASE_FOLDER ... --patches-out FOLDER --patches-url URL]\n"
    "       vornik-manifest resign MANIFEST -o FILE --sign KEYFILE (--serial S | --previous MANIFEST)\n"
    "                       [--expires DURATION] [--public-key KEY ...]\n"
    "       vornik-manifest [--code-page N] --check MANIFEST [--installed FOLDER] [--public-key KEY ...]\n"
    "       vornik-manifest keygen KEYFILE\n"
    "Writes the update manifest of a release folder (every file, subfolders included, each with its version,\n"
    "size, SHA-256 and BASE_URL joined with its path), signed with --sign; re-signs a manifest that KEYFILE (or a\n"
    "KEY, before a rotation) signed with a new serial and expiry; checks a manifest against an installed folder\n"
    "(what the updater would queue, leave alone or skip, and why, with the serial it accepted before) and against\n"
    "public keys (what an updater built with them would refuse); or makes a key pair. With --patch-from, also\n"
    "makes patches from each earlier release's copy of every file, writes those clearly smaller than the whole file\n"
    "under the patches folder and offers them in the manifest (native build only). --release names the release in\n"
    "the manifest, for the updaters' run reports (docs/reports.md).\n"
    "N is the ANSI code page of the clients (default 936); DURATION is a count followed by d, h or m (default 14d);\n"
    "KEY is a public key as UPDATE_PUBLIC_KEYS takes it, or a file holding one (KEYFILE.pub).\n";

// Write is the default; Check is chosen after parsing when any checking option appears, and Resign
// and Keygen only from the first argument.
enum class Command { Write, Check, Resign, Keygen };

// Filled by ParseArguments, which also checks which fields may be combined for the command. A
// later single-valued option overrides an earlier one, while --public-key and --patch-from
// accumulate.
struct Options {
    Command command = Command::Write;
    unsigned codePage = kDefaultCodePage;
    std::optional<fs::path> output, check, installed, sign;
    std::optional<std::string> release;
    FreshnessOptions freshness;
    std::vector<std::string> publicKeys;
    std::vector<std::string> positional;
    PatchPlan patches;
    // Record whether the flags appeared, so validation can demand both or neither whatever their
    // values.
    bool patchesOutGiven = false, patchesUrlGiven = false;
};

// Argument bytes are taken as UTF-8 on every platform.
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
    std::size_t first = 0;
    // A subcommand is recognized only as the very first argument; "keygen" anywhere else is a
    // positional.
    if (!args.empty() && (args[0] == "resign" || args[0] == "keygen")) {
        options.command = args[0] == "resign" ? Command::Resign : Command::Keygen;
        first = 1;
    }
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--code-page" || arg == "--output" || arg == "-o" || arg == "--check" ||
                                arg == "--installed" || arg == "--sign" || arg == "--serial" || arg == "--previous" ||
                                arg == "--expires" || arg == "--public-key" || arg == "--patch-from" ||
                                arg == "--patches-out" || arg == "--patches-url" || arg == "--release";
        // Checked before the branches below, so no args[++i] ever reads past the end.
        if (takesValue && i + 1 == args.size()) {
            err << arg << " needs a value\n" << kUsage;
            return std::nullopt;
        }
        if (arg == "--code-page") {
            const std::string& value = args[++i];
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.codePage);
            // The number must fill the whole value and be nonzero; a minus sign fails from_chars
            // for an unsigned target.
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
        } else if (arg == "--sign") {
            options.sign = PathOf(args[++i]);
        } else if (arg == "--serial") {
            options.freshness.serial = ParseSerial(args[++i]);
            if (!options.freshness.serial) {
                err << "--serial takes a number from 1 to 2^63-1\n";
                return std::nullopt;
            }
        } else if (arg == "--previous") {
            options.freshness.previous = PathOf(args[++i]);
        } else if (arg == "--expires") {
            options.freshness.expires = args[++i];
        } else if (arg == "--public-key") {
            options.publicKeys.push_back(args[++i]);
        } else if (arg == "--patch-from") {
            options.patches.from.push_back(PathOf(args[++i]));
        } else if (arg == "--patches-out") {
            options.patches.out = PathOf(args[++i]);
            options.patchesOutGiven = true;
        } else if (arg == "--patches-url") {
            options.patches.url = args[++i];
            options.patchesUrlGiven = true;
        } else if (arg == "--release") {
            options.release = args[++i];
            if (auto problem = ReleaseIdProblem(*options.release)) {
                err << "--release: " << *problem << "\n";
                return std::nullopt;
            }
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
    // Any of --check, --installed or --public-key turns a write into a check, whose own rules then
    // apply.
    if (options.command == Command::Write && (options.check || options.installed || !options.publicKeys.empty()))
        options.command = Command::Check;
    const bool freshness = options.freshness.serial || options.freshness.previous || options.freshness.expires;
    bool valid = false;
    switch (options.command) {
    case Command::Write:
        // Write takes exactly a folder and a base URL, and freshness options only with --sign.
        // Patch options must be absent, or be --patch-from with both --patches-out and
        // --patches-url, so --patches-out alone is rejected.
        valid = options.positional.size() == 2 && (options.sign || !freshness) &&
                (options.patches.from.empty() ? !options.patchesOutGiven && !options.patchesUrlGiven
                                              : options.patchesOutGiven && options.patchesUrlGiven);
        break;
    case Command::Check:
        // Check needs --check and rejects positionals, -o, --sign, freshness options and
        // --release.
        valid = options.check && options.positional.empty() && !options.output && !options.sign && !freshness &&
                !options.release;
        break;
    case Command::Resign:
        // Freshness options are not required here, but FreshnessAttributes later fails without
        // --serial or --previous.
        valid =
            options.positional.size() == 1 && options.output && options.sign && !options.installed && !options.release;
        break;
    case Command::Keygen:
        valid = options.positional.size() == 1 && !options.output && !options.sign && !freshness && !options.release;
        break;
    }
    // --serial together with --previous is rejected whatever the command.
    if (!valid || (options.freshness.serial && options.freshness.previous)) {
        err << kUsage;
        return std::nullopt;
    }
    return options;
}

// Writes `text` to the output file, or to `out` without one.
int WriteOutput(const Options& options, const std::string& text, const std::string& what, std::ostream& out,
                std::ostream& err) {
    // Without -o the text goes to `out`, and a failed flush gives 2.
    if (!options.output) {
        out << text;
        return out.flush() ? 0 : 2;
    }
    {
        // Scoped so the stream is closed before fs::remove runs on the partly written file.
        std::ofstream file(*options.output, std::ios::binary | std::ios::trunc);
        if (file.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
            err << "wrote " << what << " to " << Shown(*options.output) << "\n";
            return 0;
        }
    }
    std::error_code ignored;
    // A failed removal is ignored; the message and exit code 2 follow either way.
    fs::remove(*options.output, ignored);
    err << "cannot write " << Shown(*options.output) << "\n";
    return 2;
}

// The text signed when --sign is given; nothing after a message.
std::optional<std::string> SignedIfAsked(const Options& options, const std::vector<ManifestEntry>& entries,
                                         std::ostream& err) {
    // The release id, when given, is the first attribute text on the release element. Signing adds
    // the serial and expiry after it and signs the whole manifest text.
    const std::string id = options.release ? ReleaseIdAttribute(*options.release) : std::string();
    if (!options.sign)
        return ManifestText(entries, id);
    const std::optional<std::string> attributes = FreshnessAttributes(options.freshness, err);
    if (!attributes)
        return std::nullopt;
    return SignManifest(ManifestText(entries, id + *attributes), *options.sign, err);
}

// Exit codes: 2 for an unreadable manifest, 1 when no trusted key signed it, and 2 when building
// attributes, splicing or signing fails.
int Resign(const Options& options, std::ostream& out, std::ostream& err) {
    const fs::path manifest = PathOf(options.positional[0]);
    const std::optional<std::string> text = ReadWholeFile(manifest);
    if (!text) {
        err << "cannot read " << Shown(manifest) << "\n";
        return 2;
    }
    // Verification comes before any change, so a manifest no trusted key signed is never renewed.
    if (!SignedByKeyOrAnyOf(*text, *options.sign, options.publicKeys, err))
        return 1;
    const std::optional<std::string> attributes = FreshnessAttributes(options.freshness, err);
    if (!attributes)
        return 2;
    const std::optional<std::string> refreshed = Refreshed(*text, *attributes, err);
    if (!refreshed)
        return 2;
    const std::optional<std::string> signedText = SignManifest(*refreshed, *options.sign, err);
    return signedText ? WriteOutput(options, *signedText, "the re-signed manifest", out, err) : 2;
}

// Probes the code page by converting one character; a runtime_error means unknown, and other
// exception types propagate.
bool CodePageKnown(unsigned codePage) {
    try {
        Utf16ToCodePageExact(u"a", codePage);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Returns 2 for a bad base URL or folder, 1 for refused files and 2 for a bad patch URL. It then
// hashes each file and returns 1 when the finished text is too large.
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
    // Warnings never stop the run; any refusal stops it before any file is hashed.
    if (!scan.refusals.empty()) {
        err << "no manifest written: rename or remove the refused files\n";
        return 1;
    }
    if (!options.patches.from.empty()) {
        // The patch URL is checked only with --patch-from, and only once the scan has passed.
        if (auto problem = BaseUrlProblem(options.patches.url)) {
            err << *problem << ": " << options.patches.url << "\n";
            return 2;
        }
    }
    std::vector<ManifestEntry> entries;
    std::vector<std::string> notes;
    for (const ReleaseFile& file : scan.files) {
        const FileDigest digest = FileSizeAndSha256(file.path);
        // Size goes in as decimal text; the URL is BASE_URL joined with the file's path.
        entries.push_back({file.name.file, file.version, JoinUrl(base, file.name.urlPath), std::to_string(digest.size),
                           digest.sha256});
        if (!options.patches.from.empty())
            entries.back().patches = MakeReleasePatches(file, digest, folder, options.patches, notes);
    }
    for (const std::string& note : notes)
        err << note << "\n";
    const std::optional<std::string> text = SignedIfAsked(options, entries, err);
    if (!text)
        return 2;
    // Measured on the final text, signature block included, since that is the answer the updater
    // reads.
    if (text->size() > HttpClient::kMaxQueryAnswer) {
        err << "refused: the manifest would be " << text->size()
            << " bytes, and the updater reads an answer of at most " << HttpClient::kMaxQueryAnswer
            << "; no manifest written: split the release or shorten its URLs\n";
        return 1;
    }
    return WriteOutput(options, *text, std::to_string(entries.size()) + " entries", out, err);
}

// Each text is padded to ten characters so the names after it line up; a value outside the enum
// gives an empty text.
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

// Returns 2 when the manifest or folder cannot be read, 1 when a signed updater would refuse it or
// any report is not clean, and 0 otherwise.
int CheckInstalled(const Options& options, std::ostream& out, std::ostream& err) {
    std::ifstream file(*options.check, std::ios::binary);
    std::stringstream text;
    // The whole file is read into one stringstream, so the signature check and the entry check
    // read the same text.
    if (!file || !(text << file.rdbuf())) {
        err << "cannot read " << Shown(*options.check) << "\n";
        return 2;
    }
    if (options.installed && !fs::is_directory(*options.installed)) {
        err << "not a folder: " << Shown(*options.installed) << "\n";
        return 2;
    }
    SignatureReport signature;
    if (!options.publicKeys.empty()) {
        // The floor the updater in that folder keeps; an unreadable one makes it refuse every manifest.
        const std::optional<std::uint64_t> highest =
            options.installed ? ReadAcceptedSerial((*options.installed / kSerialStoreName).string()) : 0;
        if (!highest)
            out << "signature: refused: the installation's " << kSerialStoreName << " cannot be read\n";
        else if (*highest > 0)
            out << "installed: " << kSerialStoreName << " holds serial " << *highest << "\n";
        // An unreadable store skips the signature check entirely and counts as refused.
        signature = highest ? CheckSignedManifest(text.str(), options.publicKeys, *highest, options.codePage, out, err)
                            : SignatureReport{.refused = true};
    }
    if (signature.refused) {
        out << "result: a signed updater shows the verification box and installs nothing\n";
        return 1;
    }
    // Without a folder only the signature result decides; with no keys given either, the run
    // returns 0.
    if (!options.installed)
        return signature.clean ? 0 : 1;
    const CheckReport report = CheckManifest(text.str(), *options.installed, options.codePage);
    for (std::size_t i = 0; i < report.verdicts.size(); ++i) {
        const EntryVerdict& verdict = report.verdicts[i];
        // The entry's file name, held in the clients' code page, is converted to UTF-8 for
        // printing.
        out << "entry " << i << ": " << OutcomeText(verdict.outcome)
            << Utf16ToUtf8(CodePageToUtf16(verdict.entry.file, options.codePage)) << ": " << verdict.reason << "\n";
        if (!verdict.problem.empty())
            out << "    problem: " << verdict.problem << "\n";
    }
    if (report.unread > 0)
        out << "not read: " << report.unread << " later entr" << (report.unread == 1 ? "y" : "ies") << "\n";
    if (!report.stop.empty())
        out << "stop: " << report.stop << "\n";
    // A positive row count means downloads; zero rows with upToDate false means the updater stays
    // open doing nothing.
    if (report.rows > 0) {
        out << "fetch: " << report.fetchBytes << " bytes before content coding";
        if (report.patched > 0)
            out << ", " << report.patched << " of the files by a patch";
        out << "\n";
        out << "result: the updater downloads " << report.rows << " file" << (report.rows == 1 ? "" : "s") << "\n";
    } else if (report.upToDate)
        out << "result: the updater reports that everything is up to date\n";
    else
        out << "result: the updater queues nothing, yet does not report up to date: its window stays open, idle\n";
    // Returns 0 only when the entry report and the signature report are both clean.
    return report.Clean() && signature.clean ? 0 : 1;
}

} // namespace

// Parsing failures return 2 with the reason already printed. The code page is checked for every
// command, including keygen and resign, which do not use it.
int RunManifestTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = ParseArguments(args, err);
    if (!options)
        return 2;
    if (!CodePageKnown(options->codePage)) {
        err << "code page " << options->codePage << " is not known on this system\n";
        return 2;
    }
    // Exceptions from any command, including a failed key generation, become an "error:" line and
    // exit code 2.
    try {
        switch (options->command) {
        case Command::Check:
            return CheckInstalled(*options, out, err);
        case Command::Resign:
            return Resign(*options, out, err);
        case Command::Keygen:
            return MakeKeyPair(PathOf(options->positional[0]), out, err);
        case Command::Write:
            break;
        }
        return WriteManifest(*options, out, err);
    } catch (const std::exception& e) {
        err << "error: " << e.what() << "\n";
        return 2;
    }
}
