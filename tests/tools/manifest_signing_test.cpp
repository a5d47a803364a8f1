// The manifest tool's signing commands, end to end through RunManifestTool. Making keys and signing are native
// only; the Windows build checks signatures.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/tools/tool_run.h"
#include "update/manifest/manifest.h"
#include "update/trust/manifest_verification.h"
#include "update/trust/signature_block.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string SigningFixture(const std::string& name) {
    return std::string(FIXTURE_DIR) + "/signing/" + name;
}

PublicKey KeyFromFile(const std::string& path) {
    std::string text = Slurp(path);
    return ParsePublicKey(text.substr(0, text.find('\n'))).value();
}

constexpr std::int64_t kNow = 1767225600; // 2026-01-01T00:00:00Z

} // namespace

TEST(ManifestSigning, ChecksSignaturesAndSaysWhatASignedUpdaterRefuses) {
    TempDir temp;
    // An entry without size and sha256, signed: an updater with keys fails that row.
    const std::string unpinned = temp.File("unpinned.xml");
    std::string text = Slurp(SigningFixture("vector.xml"));
    struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {"the vector",
         {"--check", SigningFixture("vector.xml"), "--public-key", SigningFixture("test-key-1.pem.pub")},
         0,
         "signature: valid, by key 52d4238f6e3a7b82\nserial: 7"},
        {"rotation: any of the keys",
         {"--check", SigningFixture("vector.xml"), "--public-key", SigningFixture("test-key-2.pem.pub"), "--public-key",
          Slurp(SigningFixture("test-key-1.pem.pub")).substr(0, 124)},
         0,
         "expires: 2099-12-31T23:59:59Z"},
        {"another key",
         {"--check", SigningFixture("vector.xml"), "--public-key", SigningFixture("test-key-2.pem.pub")},
         1,
         "signature: refused: signed by key 52d4238f6e3a7b82, which is not a trusted key"},
        {"unsigned",
         {"--check", SigningFixture("vector-unsigned.xml"), "--public-key", SigningFixture("test-key-1.pem.pub")},
         1,
         "signature: refused: no signature block"},
        {"no serial",
         {"--check", SigningFixture("signed-without-serial.xml"), "--public-key", SigningFixture("test-key-1.pem.pub")},
         1,
         "root child 0"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << "\n" << run.out;
    }
    EXPECT_EQ(Tool({"--check", SigningFixture("vector.xml"), "--public-key", "MFkw"}).code, 1);
}

#ifndef _WIN32
TEST(ManifestSigning, MakesKeysSignsAndResignsWhatTheUpdaterAccepts) {
    TempDir temp;
    const std::string key = temp.File("release.key");
    ASSERT_EQ(Tool({"keygen", key}).code, 0);
    struct stat status {};
    ASSERT_EQ(stat(key.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(Tool({"keygen", key}).code, 1); // never over a key
    const PublicKey publicKey = KeyFromFile(key + ".pub");

    fs::create_directories(temp.File("release"));
    Put(temp.File("release") + "/core.dll", "hello");
    Put(temp.File("release") + "/b.dat", std::string(100000, 'b'));
    const std::string first = temp.File("first.xml");
    ToolRun run =
        Tool({temp.File("release"), "http://h/r/", "-o", first, "--sign", key, "--serial", "41", "--expires", "30d"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string firstText = Slurp(first);
    ManifestVerification verification = VerifyManifestAnswer(firstText, {publicKey}, 41, kNow);
    ASSERT_EQ(verification.refusal, ManifestRefusal::None) << verification.detail;
    EXPECT_EQ(verification.freshness->serial, 41u);
    EXPECT_TRUE(verification.freshness->expires);
    EXPECT_EQ(GetEntryAttr(verification.document, 0, "size"), "100000");
    EXPECT_EQ(GetEntryAttr(verification.document, 1, "sha256"),
              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

    // Re-signed: one above the previous serial, the same entries, exactly one signature block.
    const std::string second = temp.File("second.xml");
    run = Tool({"resign", first, "-o", second, "--sign", key, "--previous", first});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string secondText = Slurp(second);
    verification = VerifyManifestAnswer(secondText, {publicKey}, 42, kNow);
    ASSERT_EQ(verification.refusal, ManifestRefusal::None) << verification.detail;
    EXPECT_EQ(verification.freshness->serial, 42u);
    EXPECT_FALSE(verification.freshness->expires);
    EXPECT_EQ(secondText.find("<?vornik-signature"), secondText.rfind("<?vornik-signature"));
    const auto entries = [](const std::string& text) { return text.substr(text.find("  <files>")); };
    EXPECT_EQ(entries(secondText.substr(0, FindSignatureBlock(secondText)->signedLength)),
              entries(firstText.substr(0, FindSignatureBlock(firstText)->signedLength)));

    // Without --sign: size and sha256 all the same, no freshness, no block.
    run = Tool({temp.File("release"), "http://h/r/"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("size=\"5\" sha256=\"2cf24dba"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("serial"), std::string::npos);
    EXPECT_FALSE(FindSignatureBlock(run.out));

    for (const char* duration : {"0d", "30", "5w", "-1h", "99999d"})
        EXPECT_EQ(
            Tool({temp.File("release"), "http://h/r/", "--sign", key, "--serial", "1", "--expires", duration}).code, 2)
            << duration;
    EXPECT_EQ(Tool({temp.File("release"), "http://h/r/", "--sign", key, "--previous", key}).code, 2);
}
#endif
