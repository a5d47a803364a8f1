#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The signature block that may end a query answer, after the root element, followed by nothing but optional
// whitespace (space, tab, CR, LF):
//
//     <?vornik-signature key="KEYID" value="BASE64"?>
//
// KEYID is 16 lower-case hex digits; BASE64 is the strict base64 of the 64-byte raw signature r then s. The
// target and the two attributes are written exactly so, in this order, with double quotes and whitespace between
// them; older updaters read the block as a processing instruction after the root and ignore it.
struct SignatureBlock {
    std::size_t signedLength = 0; // the signed bytes are the answer's first signedLength bytes: up to the "<"
    std::string keyId;
    std::string signature; // 64 bytes
};

// The block that ends `answer` (the body as received after content decoding), or nothing when the answer does
// not end in a well-formed one.
std::optional<SignatureBlock> FindSignatureBlock(std::string_view answer);

// The block's text for a key id and a 64-byte signature, without line break.
std::string SignatureBlockText(std::string_view keyId, std::string_view signature);
