// The release's id that vornik-manifest writes for the updaters' run reports: where it goes, that updaters which
// never heard of it read the same entries, and that signing and re-signing keep it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/tools/tool_run.h"
#include "update/manifest/manifest.h"
#include "update/trust/manifest_verification.h"
#include "update/trust/signature_block.h"

namespace {

// Every attribute the positional reading can be asked for, entry by entry, as an updater's loop asks for them.
std::vector<std::vector<std::string>> EntriesAsRead(const std::string& text) {
    const auto document = ParseManifest(text);
    std::vector<std::vector<std::string>> entries;
    for (std::int32_t index = 0; index < GetEntryCount(document); ++index) {
        std::vector<std::string> values;
        // The five names are asked in a fixed order, so two manifests' results compare position by
        // position and entry by entry.
        for (const char* name : {"file", "version", "url", "size", "sha256"})
            values.push_back(GetEntryAttr(document, index, name));
        entries.push_back(values);
    }
    return entries;
}

// Two files, so the release element written for this folder counts files="2".
void PutRelease(const TempDir& temp) {
    Put(temp.File("release") + "/core.dll", "hello");
    Put(temp.File("release") + "/b.dat", std::string(1000, 'b'));
}

} // namespace

TEST(ReleaseId, SitsOnRootChildZeroAndOlderReadersSeeTheSameEntries) {
    TempDir temp;
    PutRelease(temp);
    // The same folder is written twice, with and without an id, so only the id can differ between
    // the two outputs.
    const ToolRun with = Tool({"--release", "2.5.0-rc_1", temp.File("release"), "http://h/r/"});
    const ToolRun without = Tool({temp.File("release"), "http://h/r/"});
    ASSERT_EQ(with.code, 0) << with.err;
    ASSERT_EQ(without.code, 0) << without.err;
    EXPECT_NE(with.out.find("<release files=\"2\" id=\"2.5.0-rc_1\"/>"), std::string::npos) << with.out;
    // Without --release no id attribute appears anywhere in the output.
    EXPECT_EQ(without.out.find(" id="), std::string::npos) << without.out;
    // The id sits on the release element, not on any entry, so a reader asking entries for their
    // attributes gets the same values either way.
    EXPECT_EQ(EntriesAsRead(with.out), EntriesAsRead(without.out));
    EXPECT_EQ(EntriesAsRead(with.out).size(), 2u);
}

TEST(ReleaseId, RefusesWhatNoReportCouldCarry) {
    TempDir temp;
    PutRelease(temp);
    struct {
        std::string id;
        int code;
    } cases[] = {
        {"2.4.1", 0},   {std::string(64, 'a'), 0}, {"", 2},     {std::string(65, 'a'), 2},
        {".hidden", 2}, {"2.4 beta", 2},           {"a\"b", 2}, {"a&b", 2},
        {"版本", 2},
    };
    // Exit code 0 accepts an id and 2 refuses it: 64 characters pass and 65 fail, as do an empty
    // id, a leading dot, a space, a quote, an ampersand and non-ASCII letters.
    for (const auto& c : cases) {
        const ToolRun run = Tool({"--release", c.id, temp.File("release"), "http://h/r/"});
        EXPECT_EQ(run.code, c.code) << "'" << c.id << "': " << run.err;
    }
    // Only a manifest being written carries it.
    EXPECT_EQ(Tool({"--release", "1", "--check", temp.File("m.xml")}).code, 2);
}

#ifndef _WIN32
TEST(ReleaseId, IsSignedWithTheRestAndResigningKeepsIt) {
    TempDir temp;
    PutRelease(temp);
    const std::string key = temp.File("release.key");
    // keygen writes the private key at `key` and the public key at key + ".pub", whose first line
    // is parsed.
    ASSERT_EQ(Tool({"keygen", key}).code, 0);
    const std::string keyText = Slurp(key + ".pub");
    const PublicKey publicKey = ParsePublicKey(keyText.substr(0, keyText.find('\n'))).value();

    const std::string first = temp.File("first.xml"), second = temp.File("second.xml");
    // The first manifest is signed with serial 7; resign then re-signs it, naming it as the
    // previous manifest.
    ToolRun run =
        Tool({temp.File("release"), "http://h/r/", "-o", first, "--release", "2.5.0", "--sign", key, "--serial", "7"});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Tool({"resign", first, "-o", second, "--sign", key, "--previous", first});
    ASSERT_EQ(run.code, 0) << run.err;
    // Written with no id and no signature, as the baseline for the entries.
    const std::string unsignedText = Tool({temp.File("release"), "http://h/r/"}).out;
    for (const std::string& path : {first, second}) {
        const std::string text = Slurp(path);
        // Both manifests must pass verification with the public key, expecting serial 7 at a fixed
        // time.
        const ManifestVerification verification = VerifyManifestAnswer(text, {publicKey}, 7, 1767225600);
        ASSERT_EQ(verification.refusal, ManifestRefusal::None) << path << ": " << verification.detail;
        // signedLength bounds the bytes the signature covers, so finding the id there shows it is
        // signed; the serial attribute follows it.
        const std::string_view signedBytes(text.data(), FindSignatureBlock(text)->signedLength);
        EXPECT_NE(signedBytes.find("<release files=\"2\" id=\"2.5.0\" serial=\""), std::string::npos) << text;
        // The signed part holds the same entries as the unsigned baseline, so neither signing nor
        // re-signing changes them.
        EXPECT_EQ(EntriesAsRead(std::string(signedBytes)), EntriesAsRead(unsignedText)) << path;
    }
}
#endif
