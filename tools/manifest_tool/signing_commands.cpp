/*
 * Implements the signing side of the manifest tool. It makes a key pair, builds serial and expiry
 * attributes, signs, splices fresh attributes into an existing manifest, and checks a signed
 * manifest as an updater would. Re-signing calls SignedByKeyOrAnyOf, then FreshnessAttributes,
 * Refreshed and SignManifest, in that order, so only a manifest already signed by a trusted key is
 * renewed. SignedPart strips any signature block, so parsing and splicing see only the signed
 * bytes. Failures are written to the error stream and reported as a missing value, false or a
 * nonzero code, and times are whole seconds from the system clock.
 */
#include "tools/manifest_tool/signing_commands.h"

#include <charconv>
#include <chrono>
#include <fstream>

#include "tools/manifest_tool/manifest_writer.h"
#include "tools/manifest_tool/signer.h"
#include "tools/manifest_tool/whole_file.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_document.h"
#include "update/trust/expected_file.h"
#include "update/trust/freshness.h"
#include "update/trust/manifest_verification.h"
#include "update/trust/public_key.h"
#include "update/trust/signature_block.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Gives the path as UTF-8 bytes in a plain string for messages, whatever the platform's native
// path encoding.
std::string Shown(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Whole seconds since the system clock's epoch; new expiry times and the current time handed to
// verification both come from here.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The bytes a signature covers: everything before a signature block, or the whole text without one.
std::string_view SignedPart(std::string_view text) {
    const std::optional<SignatureBlock> block = FindSignatureBlock(text);
    // signedLength counts from the start of the text, so the prefix up to it is exactly what was
    // signed.
    return block ? text.substr(0, block->signedLength) : text;
}

// Reads a count and a unit letter, d, h or m, as seconds: "30d" gives 30 × 86400 = 2592000 and
// "90m" gives 5400; anything else gives nothing.
std::optional<std::int64_t> DurationSeconds(std::string_view text) {
    if (text.size() < 2)
        return std::nullopt;
    const char unit = text.back();
    const std::int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : 0;
    std::int64_t count = 0;
    const std::string_view digits = text.substr(0, text.size() - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // scale is tested first, so the cap's division never divides by zero. The cap is ten years of
    // 3650 days in the given unit (87600 for h), which also keeps count * scale far from overflow.
    // "12x" fails on its unit, "1.5d" and "12 h" fail because the digits must fill everything
    // before the unit, and "0d" and "-5h" fail on count <= 0.
    if (scale == 0 || error != std::errc() || end != digits.data() + digits.size() || count <= 0 ||
        count > 3650LL * 86400 / scale)
        return std::nullopt;
    return count * scale;
}

// A new file only: never over an existing one, nor through a link, dangling or not, to a file elsewhere.
bool WriteNewFile(const fs::path& path, const std::string& text, [[maybe_unused]] int mode) {
#ifdef _WIN32
    // In this branch success means every byte was written and flushed; mode is not applied here.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(file.write(text.data(), static_cast<std::streamsize>(text.size())).flush());
#else
    // Created with its final mode: a private key is never readable by others, not even for a moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A short write counts as failure; there is no retry.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close runs even after a failed write, so the descriptor is always released, and a failing
    // close also counts as failure.
    return (::close(fd) == 0) && written;
#endif
}

// Takes the argument as a base64 key first and only then as a UTF-8 path to a file holding one, so
// a text that parses as a key is never looked up as a file.
std::optional<PublicKey> KeyArgument(const std::string& argument) {
    if (std::optional<PublicKey> key = ParsePublicKey(argument))
        return key;
    const std::optional<std::string> file = ReadWholeFile(fs::path(std::u8string(argument.begin(), argument.end())));
    if (!file)
        return std::nullopt;
    std::string text = *file;
    // Drops every trailing CR and LF, so the one-line .pub that MakeKeyPair writes parses, and so
    // does one with a CRLF ending.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return ParsePublicKey(text);
}

// All or nothing: the first argument that yields no key is named in the message and no keys are
// returned. An empty list gives an empty vector, which is not a failure.
std::optional<std::vector<PublicKey>> KeysOf(const std::vector<std::string>& arguments, std::ostream& err) {
    std::vector<PublicKey> keys;
    for (const std::string& argument : arguments) {
        std::optional<PublicKey> key = KeyArgument(argument);
        if (!key) {
            err << "not a P-256 public key, nor a file holding one: " << argument << "\n";
            return std::nullopt;
        }
        keys.push_back(std::move(*key));
    }
    return keys;
}

} // namespace

// Refuses with 1 when either file is there, returns 2 when a write fails and 0 after printing the
// report; the private key is written before the public one.
int MakeKeyPair(const fs::path& out, std::ostream& report, std::ostream& err) {
    fs::path pub = out;
    // The suffix is appended to the whole name: "signing.pem" gives "signing.pem.pub".
    pub += ".pub";
    std::error_code ignored;
    // symlink_status: a dangling link counts as something there, which the write would follow.
    if (fs::exists(fs::symlink_status(out, ignored)) || fs::exists(fs::symlink_status(pub, ignored))) {
        err << "refused: " << Shown(out) << " or its .pub exists; a key is never overwritten\n";
        return 1;
    }
    // Where GenerateSigningKey throws, the exception leaves this function before any file is
    // created.
    const GeneratedKey key = GenerateSigningKey();
    if (!WriteNewFile(out, key.privatePem, 0600)) {
        err << "cannot write " << Shown(out) << "\n";
        return 2;
    }
    if (!WriteNewFile(pub, key.publicBase64 + "\n", 0644)) {
        err << "cannot write " << Shown(pub) << "\n";
        return 2;
    }
    // The key id comes from parsing the freshly made public key, which assumes ParsePublicKey
    // accepts what GenerateSigningKey produced.
    report << "private key: " << Shown(out) << " (keep it off the update server)\n"
           << "public key:  " << key.publicBase64 << "\n"
           << "key id:      " << ParsePublicKey(key.publicBase64)->id << "\n"
           << "build the updater with -DUPDATE_PUBLIC_KEYS=" << key.publicBase64 << "\n";
    return 0;
}

// An explicit serial is used as given; otherwise the next serial is the previous manifest's plus
// one, so 41 becomes 42. Only the previous manifest's signed part is parsed, and its signature is
// not checked here.
std::optional<std::string> FreshnessAttributes(const FreshnessOptions& options, std::ostream& err) {
    std::uint64_t serial = 0;
    if (options.serial) {
        serial = *options.serial;
    } else if (options.previous) {
        const std::optional<std::string> previous = ReadWholeFile(*options.previous);
        if (!previous) {
            err << "cannot read " << Shown(*options.previous) << "\n";
            return std::nullopt;
        }
        std::optional<Freshness> freshness;
        // Any exception while parsing or reading freshness leaves freshness empty, which the check
        // below turns into a message.
        try {
            freshness = ReadFreshness(*ParseManifest(SignedPart(*previous)));
        } catch (const std::exception&) {
        }
        // A serial at or above INT64_MAX is refused, so the next one never exceeds 2^63-1, the
        // same ceiling --serial states.
        if (!freshness || freshness->serial >= static_cast<std::uint64_t>(INT64_MAX)) {
            err << Shown(*options.previous) << " carries no serial to count on from\n";
            return std::nullopt;
        }
        serial = freshness->serial + 1;
    } else {
        err << "a signed manifest needs --serial N or --previous MANIFEST\n";
        return std::nullopt;
    }
    // Expiry counts from now: with the default "14d" it is Now() plus 1209600 seconds.
    const std::optional<std::int64_t> seconds = DurationSeconds(options.expires.value_or(kDefaultExpiry));
    if (!seconds) {
        err << "--expires takes a duration such as 30d, 12h or 90m\n";
        return std::nullopt;
    }
    // The leading space lets the result be appended straight after other attributes, such as a
    // release id.
    return " serial=\"" + std::to_string(serial) + "\" expires=\"" + FormatUtcTime(Now() + *seconds) + "\"";
}

// Derives the public key from the PEM only for its key id, signs the whole of `text`, and appends
// the signature block and a line feed.
std::optional<std::string> SignManifest(const std::string& text, const fs::path& keyFile, std::ostream& err) {
    const std::optional<std::string> pem = ReadWholeFile(keyFile);
    if (!pem) {
        err << "cannot read " << Shown(keyFile) << "\n";
        return std::nullopt;
    }
    try {
        const std::optional<PublicKey> key = ParsePublicKey(PublicKeyOf(*pem));
        if (!key) {
            err << Shown(keyFile) << ": not a P-256 key\n";
            return std::nullopt;
        }
        return text + SignatureBlockText(key->id, SignBytes(*pem, text)) + "\n";
    } catch (const std::runtime_error& e) {
        err << Shown(keyFile) << ": " << e.what() << "\n";
        return std::nullopt;
    }
}

// Works on the text as characters, not as parsed XML. The first `<release files="` up to the next
// "/>" is replaced by a new element built from its file count, its id and `attributes`, so the old
// serial and expiry drop out with it. For `<release files="3" serial="41" .../>` the count read is
// 3. Any old signature block is gone because only the signed part is used.
std::optional<std::string> Refreshed(std::string_view text, std::string_view attributes, std::ostream& err) {
    const std::string_view body = SignedPart(text);
    // Root child 0 as this tool writes it: the first element after the root's start tag.
    const std::size_t start = body.find("<release files=\"");
    // The search for "/>" starts at the element, so an earlier one never matches.
    const std::size_t end = start == std::string_view::npos ? start : body.find("/>", start);
    std::size_t files = 0;
    // 16 is the length of `<release files="`, so digits points at the count.
    const char* digits = start == std::string_view::npos ? nullptr : body.data() + start + 16;
    // When start is npos, end is npos too, so the null digits pointer never reaches from_chars.
    // from_chars stops at the closing quote, so only a leading number is needed.
    if (end == std::string_view::npos || std::from_chars(digits, body.data() + end, files).ec != std::errc()) {
        err << "not a manifest this tool wrote: no <release files=\"N\" .../> on root child 0\n";
        return std::nullopt;
    }
    // The release's id stays: the updaters' run reports name the release by it.
    const std::string_view element = body.substr(start, end - start);
    std::string id;
    if (const std::size_t at = element.find(" id=\""); at != std::string_view::npos) {
        const std::size_t close = element.find('"', at + 5);
        if (close != std::string_view::npos)
            id = ReleaseIdAttribute(element.substr(at + 5, close - at - 5));
    }
    // Attributes of the old element other than files and id are not carried over.
    std::string refreshed = std::string(body.substr(0, start)) + ReleaseElement(files, id + std::string(attributes)) +
                            std::string(body.substr(end + 2));
    try {
        // Reading the serial back through the manifest parser confirms the spliced element is the
        // one read as root child 0. An exception and an empty result both end in the message
        // below.
        if (ReadFreshness(*ParseManifest(refreshed)))
            return refreshed;
    } catch (const std::exception&) {
    }
    err << "not a manifest this tool wrote: the new serial does not read back from root child 0\n";
    return std::nullopt;
}

// Verifies against the --public-key keys plus the key derived from `keyFile`; an unreadable key
// file or any bad key argument fails before verification runs.
bool SignedByKeyOrAnyOf(std::string_view text, const fs::path& keyFile, const std::vector<std::string>& keyArguments,
                        std::ostream& err) {
    const std::optional<std::string> pem = ReadWholeFile(keyFile);
    if (!pem) {
        err << "cannot read " << Shown(keyFile) << "\n";
        return false;
    }
    std::optional<std::vector<PublicKey>> keys = KeysOf(keyArguments, err);
    if (!keys)
        return false;
    try {
        std::optional<PublicKey> own = ParsePublicKey(PublicKeyOf(*pem));
        if (!own) {
            err << Shown(keyFile) << ": not a P-256 key\n";
            return false;
        }
        keys->push_back(std::move(*own));
    } catch (const std::runtime_error& e) {
        err << Shown(keyFile) << ": " << e.what() << "\n";
        return false;
    }
    // Any serial and any expiry: renewing them is what re-signing is for.
    const ManifestVerification verification = VerifyManifestAnswer(text, *keys, 0, Now());
    if (verification.refusal == ManifestRefusal::None || verification.refusal == ManifestRefusal::Expired)
        return true;
    err << "refused: " << verification.detail << "\n"
        << "the manifest is not one this key (or a --public-key) signed: it may have been altered; nothing re-signed\n";
    return false;
}

// Returns refused for an unusable key argument, for any refusal other than Expired, or for an
// expired manifest once its expiry is printed. clean turns false when an entry lacks a valid size
// and sha256 or the entries cannot be read.
SignatureReport CheckSignedManifest(std::string_view text, const std::vector<std::string>& keyArguments,
                                    std::uint64_t highestSerial, unsigned codePage, std::ostream& out,
                                    std::ostream& err) {
    const std::optional<std::vector<PublicKey>> keys = KeysOf(keyArguments, err);
    if (!keys)
        return {.refused = true};
    const ManifestVerification verification = VerifyManifestAnswer(text, *keys, highestSerial, Now(), codePage);
    if (verification.refusal != ManifestRefusal::None && verification.refusal != ManifestRefusal::Expired) {
        out << "signature: refused: " << verification.detail << "\n";
        return {.refused = true};
    }
    // Reached only for None or Expired, and relies on verification filling in freshness for both.
    const Freshness& freshness = *verification.freshness;
    out << "signature: valid, by key " << verification.keyId << "\n";
    out << "serial: " << freshness.serial
        << " (an updater that accepted a higher serial before refuses this manifest)\n";
    if (!freshness.expires) {
        out << "expires: never\n";
    } else if (verification.refusal == ManifestRefusal::Expired) {
        out << "expires: " << FormatUtcTime(*freshness.expires) << ", which is past\n";
        return {.refused = true};
    } else {
        // Hours left are rounded down to whole hours: an expiry 90 minutes away prints "in 1
        // hours".
        out << "expires: " << FormatUtcTime(*freshness.expires) << " (in " << (*freshness.expires - Now()) / 3600
            << " hours)\n";
    }
    bool clean = true;
    try {
        const std::int32_t count = GetEntryCount(verification.document);
        for (std::int32_t index = 0; index < count; ++index) {
            const ExpectedFile expected = ReadExpectedFile(verification.document, index);
            // An entry passes only when pinned and not refused; every other one is listed with
            // which of the two it fails.
            if (expected.Pinned() && !expected.refused)
                continue;
            clean = false;
            out << "entry " << index << ": a signed updater fails this row unfetched: "
                << (expected.refused ? "its size or sha256 is not a valid value" : "it lacks size or sha256") << "\n";
        }
    } catch (const ManifestError& e) {
        out << "entries: not readable: " << e.what() << "\n";
        // Unreadable entries leave refused false, since the signature already passed, but the
        // report is not clean.
        return {.clean = false};
    }
    return {.clean = clean};
}
