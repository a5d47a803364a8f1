/*
 * Reads an entry's optional size and sha256 attributes into an ExpectedFile. An absent attribute
 * leaves its field empty, and a present but malformed one marks the file refused.
 */
#include "update/trust/expected_file.h"

#include <charconv>
#include <string>

#include "update/manifest/manifest.h"

namespace {

std::optional<std::string> OptionalEntryAttr(const std::shared_ptr<const ManifestDocument>& document,
                                             std::int32_t index, std::string_view name) {
    try {
        return GetEntryAttr(document, index, name);
    } catch (const ManifestError& e) {
        // Only a missing attribute turns into nothing; any other ManifestError, such as a bad
        // index, is rethrown.
        if (e.kind() == ManifestError::Kind::MissingAttribute)
            return std::nullopt;
        throw;
    }
}

std::optional<std::int64_t> ParseSize(std::string_view text) {
    // The digit check refuses an empty text and a minus sign, which from_chars would accept for
    // int64. from_chars then refuses a value past INT64_MAX.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

ExpectedFile ReadExpectedFile(const std::shared_ptr<const ManifestDocument>& document, std::int32_t index) {
    ExpectedFile expected;
    if (const std::optional<std::string> size = OptionalEntryAttr(document, index, "size")) {
        expected.size = ParseSize(*size);
        // refused is only ever set, never cleared, so a bad size stays refused even when sha256 is
        // valid.
        expected.refused |= !expected.size;
    }
    if (const std::optional<std::string> sha256 = OptionalEntryAttr(document, index, "sha256")) {
        expected.sha256 = ParseSha256Hex(*sha256);
        expected.refused |= !expected.sha256;
    }
    return expected;
}
