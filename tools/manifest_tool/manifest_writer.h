#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Writing the manifest in the shape the updater reads by position: the XML declaration, the root element, a
// first child of the root, the entry list, and one element per file.

// A patch that makes the entry's file from an earlier one: <patch from=".." url=".." size=".." sha256=".."/> inside
// the entry's element, where the updater's positional reading never looks.
struct ManifestPatch {
    std::string from, url, size, sha256; // the old file's SHA-256 hex; the patch's URL, byte count and SHA-256 hex
    bool operator==(const ManifestPatch&) const = default;
};

struct ManifestEntry {
    std::string file, version, url;
    std::string size{}, sha256{}; // written when not empty: the file's byte count and lower-case SHA-256 hex
    std::vector<ManifestPatch> patches{};
    bool operator==(const ManifestEntry&) const = default;
};

// For test failures: file | version | url.
std::ostream& operator<<(std::ostream& out, const ManifestEntry& entry);

// The text with "&", "<", ">", double and single quotes written as references: the manifest parse gives back
// exactly `text` for it inside a quoted attribute value.
std::string EscapeXmlAttribute(std::string_view text);

// Why `base` cannot begin the files' URLs, or nothing: it must be an absolute http or https URL of printable
// ASCII without a query or fragment.
std::optional<std::string> BaseUrlProblem(std::string_view base);

// `base` and the percent-encoded relative path joined by exactly one "/".
std::string JoinUrl(std::string_view base, std::string_view urlPath);

// Why `id` cannot name a release in the manifest, or nothing: 1 to 64 letters, digits, ".", "_" or "-", not
// beginning with "." (the names publish.sh gives releases). Each run report carries it back to the site.
std::optional<std::string> ReleaseIdProblem(std::string_view id);

// ` id="ID"`, for root child 0, where the positional reading never looks.
std::string ReleaseIdAttribute(std::string_view id);

// The manifest as UTF-8 text (no byte-order mark) listing `entries` in order; their texts are UTF-8. Root child 0
// is <release files="N" .../>, with `releaseAttributes` (such as ` id="2.5.0" serial="7"`) after the count.
std::string ManifestText(const std::vector<ManifestEntry>& entries, std::string_view releaseAttributes = {});
// Root child 0 as ManifestText writes it.
std::string ReleaseElement(std::size_t files, std::string_view releaseAttributes);
