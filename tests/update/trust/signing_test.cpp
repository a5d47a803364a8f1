/*
 * Tests the pieces that verify a signed manifest answer. These are strict Base64, SHA-256 over
 * pieces and from hex, P-256 public keys read from DER with their ids, the signature block that
 * must end an answer, and strict serial and UTC time parsing. VerifyManifestAnswer is run on a
 * signed fixture vector and on altered copies of it, one for each refusal it can give. Fixtures
 * come from FIXTURE_DIR/signing and are read as raw bytes, so line ends are kept as stored.
 */
#include "update/crypto/sha256.h"
#include "update/manifest/manifest.h"
#include "update/text/base64.h"
#include "update/trust/freshness.h"
#include "update/trust/manifest_verification.h"
#include "update/trust/public_key.h"
#include "update/trust/signature_block.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the whole fixture in binary and throws when the file cannot be opened, so a missing
// fixture cannot pass as empty text.
std::string Fixture(const std::string& name) {
    std::ifstream file(std::string(FIXTURE_DIR) + "/signing/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file)
        throw std::runtime_error("cannot read fixture " + name);
    return text.str();
}

// With no newline, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The key file's first line is the Base64 of the key's DER (it is decoded that way below); value()
// throws if the key is refused.
PublicKey TestKey(int n) {
    return ParsePublicKey(FirstLine(Fixture("test-key-" + std::to_string(n) + ".pem.pub"))).value();
}

// 2026-01-01T00:00:00Z
constexpr std::int64_t kNow = 1767225600;

} // namespace

// Each accepted text must also re-encode to itself, so every byte string has exactly one accepted
// spelling. "YR==" is refused because 'R' leaves set bits in the low bits that the single decoded
// byte does not use.
TEST(Base64, DecodesOnlyTheCanonicalSpelling) {
    struct {
        const char* text;
        const char* bytes; // nullptr: refused
    } cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"YR==", nullptr}, // padding bits not zero
        {"YWJ=", nullptr},
        {"YQ=", nullptr},  // not a multiple of four
        {"YQ", nullptr},   // padding missing
        {"Y===", nullptr}, // too much padding
        {"=YWJ", nullptr}, // padding in front
        {"YQ==YWJj", nullptr},
        {"YW J", nullptr}, // whitespace
        {"YW-_", nullptr}, // the URL alphabet
    };
    for (const auto& c : cases) {
        const std::optional<std::string> decoded = DecodeBase64(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text;
            EXPECT_EQ(*decoded, c.bytes) << c.text;
            EXPECT_EQ(EncodeBase64(*decoded), c.text);
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

TEST(Sha256, HashesInPiecesAsInOne) {
    EXPECT_EQ(ToHex(Sha256::Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string text(100000, 'x');
    Sha256 pieces;
    // 4093 is not a multiple of the 64-byte block, so pieces start mid-block: 24 pieces of 4093
    // bytes, then one of 1768.
    for (std::size_t i = 0; i < text.size(); i += 4093)
        pieces.Update(std::string_view(text).substr(i, 4093));
    EXPECT_EQ(pieces.Finish(), Sha256::Of(text));
    // Upper-case hex is accepted; 63 digits and a non-hex 'g' are not.
    EXPECT_EQ(ParseSha256Hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), Sha256::Of("abc"));
    EXPECT_FALSE(ParseSha256Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"));
    EXPECT_FALSE(ParseSha256Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ag"));
}

TEST(PublicKey, ReadsTheDerOfAP256KeyAndItsId) {
    const PublicKey key = TestKey(1);
    EXPECT_EQ(key.id, "52d4238f6e3a7b82"); // docs/signing.md names this id for the test vector
    // 91 bytes is the DER SubjectPublicKeyInfo of an uncompressed P-256 point.
    EXPECT_EQ(key.der.size(), 91u);

    const std::string text = FirstLine(Fixture("test-key-1.pem.pub"));
    std::string der = DecodeBase64(text).value();
    std::string other = der;
    other[16] = 0x22; // a curve other than P-256 (secp384r1's OID ends the same way but differs here)
    std::string compressed = der;
    // This turns the byte that marks the point as uncompressed (0x04) into 0x02, which claims a
    // compressed point.
    compressed[26] = 0x02;
    // Refused: empty text, text missing its first four characters, the other curve, the compressed
    // point, one trailing byte, and a trailing newline.
    for (const std::string& bad : {std::string(), text.substr(4), EncodeBase64(other), EncodeBase64(compressed),
                                   EncodeBase64(der + "x"), text + "\n"})
        EXPECT_FALSE(ParsePublicKey(bad)) << bad;
    // One unreadable key makes the whole list throw instead of being skipped.
    EXPECT_THROW(ParsePublicKeys({text, "MFkw"}), std::invalid_argument);
}

// The block counts only as the last thing in the answer, trailing whitespace aside. It needs
// double quotes, key before value, whitespace between the parts, a 16-digit lower-case hex key, a
// value decoding to exactly 64 bytes, no other attribute, and a closing "?>".
TEST(SignatureBlock, IsFoundOnlyWhenItEndsTheAnswerWellFormed) {
    const std::string value = EncodeBase64(std::string(64, '\x5A'));
    const std::string key = "0123456789abcdef";
    const std::string block = "<?vornik-signature key=\"" + key + "\" value=\"" + value + "\"?>";
    const std::string head = "<update><a/><b/></update>\n";
    struct {
        std::string answer;
        bool found;
    } cases[] = {
        {head + block, true},
        {head + block + "\r\n \t\n", true},
        {head + "<?vornik-signature\tkey=\"" + key + "\"\r\n value=\"" + value + "\" ?>", true},
        {head + block + "x", false},
        {head + block + "<!-- -->", false},
        {head, false},
        {"", false},
        {head + "<?vornik-signature key='" + key + "' value='" + value + "'?>", false},
        {head + "<?vornik-signature value=\"" + value + "\" key=\"" + key + "\"?>", false},
        {head + "<?vornik-signaturekey=\"" + key + "\" value=\"" + value + "\"?>", false},
        {head + "<?vornik-signature key=\"" + key + "\"value=\"" + value + "\"?>", false},
        {head + "<?vornik-signature key=\"0123456789ABCDEF\" value=\"" + value + "\"?>", false},
        {head + "<?vornik-signature key=\"0123456789abcde\" value=\"" + value + "\"?>", false},
        {head + "<?vornik-signature key=\"" + key + "\" value=\"" + EncodeBase64(std::string(63, 'x')) + "\"?>", false},
        {head + "<?vornik-signature key=\"" + key + "\" value=\"" + value + "\" extra=\"\"?>", false},
        {head + "<?vornik-signature key=\"" + key + "\" value=\"" + value + "\">", false},
        {head + "<?vornik-signature key=\"" + key + "\" value=\"" + value, false},
    };
    for (const auto& c : cases) {
        const std::optional<SignatureBlock> found = FindSignatureBlock(c.answer);
        ASSERT_EQ(found.has_value(), c.found) << c.answer;
        if (found) {
            // The signed part ends where the block starts, so the newline that closes head is
            // signed.
            EXPECT_EQ(found->signedLength, head.size()) << c.answer;
            EXPECT_EQ(found->keyId, key);
            EXPECT_EQ(found->signature, std::string(64, '\x5A'));
        }
    }
    // SignatureBlockText writes the one-space form the first case finds.
    EXPECT_EQ(SignatureBlockText(key, std::string(64, '\x5A')), block);
}

TEST(Freshness, ReadsSerialsAndUtcTimesStrictly) {
    EXPECT_EQ(ParseSerial("1"), 1u);
    // 9223372036854775807 is the upper limit; one more, zero, leading zeros, signs, spaces and
    // exponents are refused.
    EXPECT_EQ(ParseSerial("9223372036854775807"), 9223372036854775807u);
    for (const char* bad :
         {"", "0", "01", "-1", "+1", " 1", "1 ", "9223372036854775808", "99999999999999999999", "1e3"})
        EXPECT_FALSE(ParseSerial(bad)) << bad;

    EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime("2026-01-01T00:00:00Z"), kNow);
    // 2024 is a leap year, and this is one second before 2024-03-01T00:00:00Z (1709251200).
    EXPECT_EQ(ParseUtcTime("2024-02-29T23:59:59Z"), 1709251199);
    // Refused are a 29 February outside a leap year, out-of-range fields, a space for T, a missing
    // or numeric zone, times before 1970, one-digit months and non-digits.
    for (const char* bad :
         {"2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2026-04-31T00:00:00Z",
          "2026-01-01T24:00:00Z", "2026-01-01T00:60:00Z", "2026-01-01T00:00:60Z", "2026-01-01 00:00:00Z",
          "2026-01-01T00:00:00", "2026-01-01T00:00:00+00:00", "1969-12-31T23:59:59Z", "2026-1-01T00:00:00Z",
          "2026-01-01T00:00:0aZ"})
        EXPECT_FALSE(ParseUtcTime(bad)) << bad;
    // 2000 is divisible by 400, so its 29 February is valid and formats back unchanged.
    for (const char* text : {"1970-01-01T00:00:00Z", "2000-02-29T12:34:56Z", "2099-12-31T23:59:59Z"})
        EXPECT_EQ(FormatUtcTime(ParseUtcTime(text).value()), text);
}

// The test vector of docs/signing.md: made by docs/sign-with-openssl.sh with test key 1.
TEST(VerifyManifestAnswer, AcceptsTheTestVectorInBothBuilds) {
    const std::string vector = Fixture("vector.xml");
    // A highest accepted serial of 0 means no manifest has been accepted yet, so serial 7 is
    // fresh.
    const ManifestVerification verification = VerifyManifestAnswer(vector, {TestKey(1)}, 0, kNow);
    ASSERT_EQ(verification.refusal, ManifestRefusal::None) << verification.detail;
    EXPECT_EQ(verification.keyId, "52d4238f6e3a7b82");
    EXPECT_EQ(verification.freshness->serial, 7u);
    EXPECT_EQ(verification.freshness->expires, ParseUtcTime("2099-12-31T23:59:59Z"));
    ASSERT_EQ(GetEntryCount(verification.document), 2);
    EXPECT_EQ(GetEntryAttr(verification.document, 0, "file"), "core.dll");
    EXPECT_EQ(GetEntryAttr(verification.document, 1, "size"), "0");
    // The signed bytes are exactly the unsigned file: what a service signs is what it serves.
    EXPECT_EQ(vector.substr(0, FindSignatureBlock(vector)->signedLength), Fixture("vector-unsigned.xml"));
}

TEST(VerifyManifestAnswer, RefusesWhatWasNotSignedOrIsNoLongerFresh) {
    const std::string vector = Fixture("vector.xml");
    const std::size_t signedLength = FindSignatureBlock(vector)->signedLength;
    const std::string body = vector.substr(0, signedLength), block = vector.substr(signedLength);
    std::string urlChanged = vector;
    // "releases/7" has ten characters, so offset 9 is its '7', which becomes '8'.
    urlChanged[urlChanged.find("releases/7") + 9] = '8';
    std::string entryAdded = body;
    // The added entry goes before the closing files tag, and the original block is appended after
    // it, so the old signature covers different bytes.
    entryAdded.insert(entryAdded.find("  </files>"),
                      "    <file file=\"evil.exe\" version=\"1.0.0.0\" url=\"http://x/\"/>\n");
    std::string signatureChanged = vector;
    // One byte inside the block changes, A to B or anything else to A. The block still parses, as
    // the BadSignature refusal below shows, but its signature no longer matches.
    signatureChanged[signedLength + 50] = signatureChanged[signedLength + 50] == 'A' ? 'B' : 'A';
    std::string crlf; // the same text with other line ends: the signature covers the bytes as sent
    for (const char c : body)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    struct {
        const char* name;
        std::string answer;
        std::vector<PublicKey> keys;
        std::uint64_t highestSerial;
        std::int64_t now;
        ManifestRefusal refusal;
    } cases[] = {
        {"as signed", vector, {TestKey(1)}, 0, kNow, ManifestRefusal::None},
        {"rotation: the second of two keys", vector, {TestKey(2), TestKey(1)}, 0, kNow, ManifestRefusal::None},
        {"the same serial again", vector, {TestKey(1)}, 7, kNow, ManifestRefusal::None},
        {"the last second before expiry",
         vector,
         {TestKey(1)},
         0,
         ParseUtcTime("2099-12-31T23:59:59Z").value(),
         ManifestRefusal::None},
        {"unsigned", body, {TestKey(1)}, 0, kNow, ManifestRefusal::NoSignature},
        {"empty", "", {TestKey(1)}, 0, kNow, ManifestRefusal::NoSignature},
        {"unknown key", vector, {TestKey(2)}, 0, kNow, ManifestRefusal::UnknownKey},
        {"a URL changed", urlChanged, {TestKey(1)}, 0, kNow, ManifestRefusal::BadSignature},
        {"an entry added", entryAdded + block, {TestKey(1)}, 0, kNow, ManifestRefusal::BadSignature},
        {"line ends changed", crlf + block, {TestKey(1)}, 0, kNow, ManifestRefusal::BadSignature},
        {"signature changed", signatureChanged, {TestKey(1)}, 0, kNow, ManifestRefusal::BadSignature},
        {"replayed after serial 8", vector, {TestKey(1)}, 8, kNow, ManifestRefusal::Replayed},
        {"no serial", Fixture("signed-without-serial.xml"), {TestKey(1)}, 0, kNow, ManifestRefusal::NoFreshness},
        {"a malformed expiry", Fixture("signed-bad-expiry.xml"), {TestKey(1)}, 0, kNow, ManifestRefusal::NoFreshness},
        {"expired", vector, {TestKey(1)}, 0, ParseUtcTime("2100-01-01T00:00:00Z").value(), ManifestRefusal::Expired},
    };
    for (const auto& c : cases) {
        const ManifestVerification verification = VerifyManifestAnswer(c.answer, c.keys, c.highestSerial, c.now);
        EXPECT_EQ(verification.refusal, c.refusal) << c.name << ": " << verification.detail;
        // A document is returned exactly when nothing was refused.
        EXPECT_EQ(verification.document != nullptr, c.refusal == ManifestRefusal::None) << c.name;
    }
}
