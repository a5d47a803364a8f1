/*
 * Finds and parses the signature block that ends a query answer, and writes one.
 * FindSignatureBlock trims trailing blanks and takes the text from the last "<". It then reads the
 * fixed target, the key attribute and the value attribute in that order through helpers that each
 * consume from the front of a string_view. The base64 value must decode to exactly 64 bytes.
 * SignatureBlockText writes the same form with single spaces, so its output parses back when given
 * a valid key id and signature.
 */
#include "update/trust/signature_block.h"

#include "update/text/base64.h"

#include <algorithm>

namespace {

constexpr std::string_view kTarget = "<?vornik-signature";
constexpr std::string_view kBlank = " \t\r\n";

bool IsBlank(char c) {
    return kBlank.find(c) != std::string_view::npos;
}

// Reads one or more blanks (or, with `optional`, none) from the front of `text`.
bool SkipBlanks(std::string_view& text, bool optional) {
    // find_first_not_of gives npos when the text is all blanks; min turns that into the whole
    // length.
    const std::size_t count = std::min(text.find_first_not_of(kBlank), text.size());
    text.remove_prefix(count);
    return optional || count > 0;
}

// Reads name="value" from the front of `text`; the value may not hold a double quote.
std::optional<std::string_view> ReadAttribute(std::string_view& text, std::string_view name) {
    // starts_with is tested first, so the substr position never passes the end. A shorter
    // remainder just fails the comparison.
    if (!text.starts_with(name) || text.substr(name.size(), 2) != "=\"")
        return std::nullopt;
    text.remove_prefix(name.size() + 2);
    const std::size_t end = text.find('"');
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return value;
}

bool IsKeyId(std::string_view text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::optional<SignatureBlock> FindSignatureBlock(std::string_view answer) {
    std::size_t end = answer.size();
    while (end > 0 && IsBlank(answer[end - 1]))
        --end;
    // Neither a key id nor base64 holds "<", so the block begins at the last one.
    const std::size_t start = answer.substr(0, end).rfind('<');
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view text = answer.substr(start, end - start);
    if (!text.starts_with(kTarget) || !text.ends_with("?>"))
        return std::nullopt;
    text.remove_prefix(kTarget.size());
    text.remove_suffix(2);

    // At least one blank must separate the target from key and key from value. After value, blanks
    // are optional, but then nothing may remain before the "?>".
    if (!SkipBlanks(text, false))
        return std::nullopt;
    const std::optional<std::string_view> key = ReadAttribute(text, "key");
    if (!key || !IsKeyId(*key) || !SkipBlanks(text, false))
        return std::nullopt;
    const std::optional<std::string_view> value = ReadAttribute(text, "value");
    // The comma expression skips any blanks, then tests whether text is left.
    if (!value || (SkipBlanks(text, true), !text.empty()))
        return std::nullopt;
    std::optional<std::string> signature = DecodeBase64(*value);
    // A value that fails to decode, or decodes to anything but 64 bytes, rejects the whole block.
    if (!signature || signature->size() != 64)
        return std::nullopt;
    return SignatureBlock{start, std::string(*key), std::move(*signature)};
}

std::string SignatureBlockText(std::string_view keyId, std::string_view signature) {
    // Nothing is checked here; a key id that is not 16 lower-case hex digits, or a signature of
    // another size, yields text FindSignatureBlock refuses.
    return std::string(kTarget) + " key=\"" + std::string(keyId) + "\" value=\"" + EncodeBase64(signature) + "\"?>";
}
