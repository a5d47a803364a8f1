// The manifest tool's signing commands, end to end through RunManifestTool. Making keys and signing are native
// only; the Windows build checks signatures.
#include <gtest/gtest.h>

#include <chrono>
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

// Paths of the signing fixtures: the signed vector manifest, its unsigned form and the test key
// pairs.
std::string SigningFixture(const std::string& name) {
    return std::string(FIXTURE_DIR) + "/signing/" + name;
}

// Parses only the first line of a .pub file; value() throws, failing the test, when that line is
// not a key.
PublicKey KeyFromFile(const std::string& path) {
    std::string text = Slurp(path);
    return ParsePublicKey(text.substr(0, text.find('\n'))).value();
}

// The clock given to VerifyManifestAnswer where a test needs a fixed now.
constexpr std::int64_t kNow = 1767225600; // 2026-01-01T00:00:00Z

} // namespace

TEST(ManifestSigning, ChecksSignaturesAndSaysWhatASignedUpdaterRefuses) {
    TempDir temp;
    // An entry without size and sha256, signed: an updater with keys fails that row.
    const std::string unpinned = temp.File("unpinned.xml");
    std::string text = Slurp(SigningFixture("vector.xml"));
    // Each case runs --check with the trusted keys given and looks for one report line; exit 1
    // means refused. In the rotation case the first key is given inline as the first 124
    // characters of its file rather than as a path, and either trusted key is enough.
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
    // A --public-key text that is not a whole key is refused with exit 1 too.
    EXPECT_EQ(Tool({"--check", SigningFixture("vector.xml"), "--public-key", "MFkw"}).code, 1);
}

// With an installed folder, --check verifies with the serial floor the updater there keeps, and a refused manifest
// has no entries to report: the updater reads none.
TEST(ManifestSigning, ChecksAgainstTheInstallationsSerialFloor) {
    TempDir temp;
    const fs::path installed = temp.File("installed");
    fs::create_directories(installed / "skins");
    // Serial floors are tried against the vector's serial 7: no floor or an equal 7 is accepted,
    // while a higher 9 or an unreadable file is refused.
    struct {
        const char* name;
        const char* serialFile; // nullptr: none
        int code;
        const char* says;
    } cases[] = {
        {"no floor yet", nullptr, 0, "result: the updater downloads 2 files\n"},
        {"the same serial again", "7\n", 0, "result: the updater downloads 2 files\n"},
        {"a higher floor", "9\n", 1, "signature: refused: serial 7 is lower than serial 9, accepted before\n"},
        {"a floor that cannot be read", "nine\n", 1,
         "signature: refused: the installation's updater.serial cannot be read"},
    };
    for (const auto& c : cases) {
        // Removed first so that no case inherits the floor written by the previous case.
        fs::remove(installed / "updater.serial");
        if (c.serialFile)
            Put(installed / "updater.serial", c.serialFile);
        const ToolRun run = Tool({"--check", SigningFixture("vector.xml"), "--public-key",
                                  SigningFixture("test-key-1.pem.pub"), "--installed", installed.string()});
        EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << "\n" << run.out;
        // A refused manifest lists no entries and ends with the line a signed updater would show.
        if (c.code == 1) {
            EXPECT_EQ(run.out.find("entry "), std::string::npos) << c.name << "\n" << run.out;
            EXPECT_TRUE(run.out.ends_with("result: a signed updater shows the verification box and installs nothing\n"))
                << c.name << "\n"
                << run.out;
        }
    }
}

#ifndef _WIN32
TEST(ManifestSigning, MakesKeysSignsAndResignsWhatTheUpdaterAccepts) {
    TempDir temp;
    const std::string key = temp.File("release.key");
    // keygen writes the private key and, beside it, the public key at the same name with .pub
    // appended.
    ASSERT_EQ(Tool({"keygen", key}).code, 0);
    struct stat status {};
    ASSERT_EQ(stat(key.c_str(), &status), 0);
    // Only the owner may read or write the private key.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(Tool({"keygen", key}).code, 1); // never over a key
    const PublicKey publicKey = KeyFromFile(key + ".pub");

    fs::create_directories(temp.File("release"));
    Put(temp.File("release") + "/core.dll", "hello");
    Put(temp.File("release") + "/b.dat", std::string(100000, 'b'));
    const std::string first = temp.File("first.xml");
    // Serial 41 with a 30-day expiry. The verification below uses floor 41, which shows that a
    // serial equal to the floor is accepted.
    ToolRun run =
        Tool({temp.File("release"), "http://h/r/", "-o", first, "--sign", key, "--serial", "41", "--expires", "30d"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string firstText = Slurp(first);
    ManifestVerification verification = VerifyManifestAnswer(firstText, {publicKey}, 41, kNow);
    ASSERT_EQ(verification.refusal, ManifestRefusal::None) << verification.detail;
    EXPECT_EQ(verification.freshness->serial, 41u);
    EXPECT_TRUE(verification.freshness->expires);
    // b.dat sorts before core.dll, so entry 0 carries the 100000-byte size and entry 1 the SHA-256
    // of "hello".
    EXPECT_EQ(GetEntryAttr(verification.document, 0, "size"), "100000");
    EXPECT_EQ(GetEntryAttr(verification.document, 1, "sha256"),
              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

    // Re-signed: one above the previous serial, the same entries, exactly one signature block.
    const std::string second = temp.File("second.xml");
    // resign takes the serial one above the manifest named by --previous, here 41 to 42, which is
    // checked against floor 42.
    run = Tool({"resign", first, "-o", second, "--sign", key, "--previous", first});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string secondText = Slurp(second);
    verification = VerifyManifestAnswer(secondText, {publicKey}, 42, kNow);
    ASSERT_EQ(verification.refusal, ManifestRefusal::None) << verification.detail;
    EXPECT_EQ(verification.freshness->serial, 42u);
    EXPECT_TRUE(verification.freshness->expires); // the default expiry, see DefaultExpiry below
    // The first and last signature blocks start at the same place, so the old block was replaced,
    // not kept.
    EXPECT_EQ(secondText.find("<?vornik-signature"), secondText.rfind("<?vornik-signature"));
    // Compares the signed text from the files element on, so only what precedes it may differ
    // between the two manifests.
    const auto entries = [](const std::string& text) { return text.substr(text.find("  <files>")); };
    EXPECT_EQ(entries(secondText.substr(0, FindSignatureBlock(secondText)->signedLength)),
              entries(firstText.substr(0, FindSignatureBlock(firstText)->signedLength)));

    // Without --sign: size and sha256 all the same, no freshness, no block.
    run = Tool({temp.File("release"), "http://h/r/"});
    // With no -o, the unsigned manifest goes to standard output.
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("size=\"5\" sha256=\"2cf24dba"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("serial"), std::string::npos);
    EXPECT_FALSE(FindSignatureBlock(run.out));

    // Each of these --expires texts is wrong use with exit 2, where "30d" above was accepted.
    for (const char* duration : {"0d", "30", "5w", "-1h", "99999d"})
        EXPECT_EQ(
            Tool({temp.File("release"), "http://h/r/", "--sign", key, "--serial", "1", "--expires", duration}).code, 2)
            << duration;
    // --previous belongs to resign; on the listing command it is wrong use.
    EXPECT_EQ(Tool({temp.File("release"), "http://h/r/", "--sign", key, "--previous", key}).code, 2);
}

// Seconds since the Unix epoch, read from the system clock.
std::int64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Without --expires a signed manifest still expires, so that a replayed one cannot hold clients for ever; re-signed
// each day, as the README's cron line does, it never does.
TEST(ManifestSigning, DefaultExpiryOutlivesTheDailyResigningAndEndsAReplay) {
    TempDir temp;
    const std::string key = SigningFixture("test-key-1.pem");
    const PublicKey publicKey = KeyFromFile(key + ".pub");
    Put(temp.File("release") + "/core.dll", "hello");
    const std::string first = temp.File("first.xml"), second = temp.File("second.xml");
    // No --expires is given, so the manifest gets the default expiry.
    ASSERT_EQ(Tool({temp.File("release"), "http://h/r/", "-o", first, "--sign", key, "--serial", "3"}).code, 0);
    // Re-signing right away renews expiry from about the same moment, which is why the re-signed
    // copy is also expired 15 days on.
    ASSERT_EQ(Tool({"resign", first, "-o", second, "--sign", key, "--previous", first}).code, 0);
    // signedAt is read just after both manifests are made, so each offset counts from slightly
    // after their signing; the cases put the default expiry between 13 and 15 days.
    const std::int64_t day = 86400, signedAt = RealNow();
    struct {
        const char* name;
        std::string manifest;
        std::int64_t clockMovedForward;
        ManifestRefusal refusal;
    } cases[] = {
        {"signed, a day later", Slurp(first), day + 60, ManifestRefusal::None},
        {"signed, 13 days later", Slurp(first), 13 * day, ManifestRefusal::None},
        {"signed, replayed 15 days later", Slurp(first), 15 * day, ManifestRefusal::Expired},
        {"re-signed, replayed 15 days later", Slurp(second), 15 * day, ManifestRefusal::Expired},
    };
    // With floor 0, only the signature and the expiry decide.
    for (const auto& c : cases)
        EXPECT_EQ(VerifyManifestAnswer(c.manifest, {publicKey}, 0, signedAt + c.clockMovedForward).refusal, c.refusal)
            << c.name;
}

// Re-signing renews what the key signed, and nothing else: a manifest altered since, or signed by another key, is
// refused and no output is written.
TEST(ManifestSigning, ResignRefusesWhatTheKeyDidNotSign) {
    TempDir temp;
    // key1 signed the vector and key2 did not, so resign with key2 alone must refuse unless key1's
    // public key is also trusted.
    const std::string key1 = SigningFixture("test-key-1.pem"), key2 = SigningFixture("test-key-2.pem");
    const std::string signedText = Slurp(SigningFixture("vector.xml")); // by key 1
    // Changes the first occurrence of `from` in the signed text and leaves its signature block as
    // it was.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = signedText;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct {
        const char* name;
        std::string manifest;
        std::vector<std::string> keyOptions;
        int code;
        const char* says;
    } cases[] = {
        {"signed by the key", signedText, {"--sign", key1}, 0, "wrote"},
        {"a URL swapped",
         replaced("releases/7/files/core.dll", "evil/core.dll"),
         {"--sign", key1},
         1,
         "does not match"},
        {"an entry added",
         replaced("  </files>", "    <file file=\"evil.exe\" version=\"1.0\" url=\"http://evil/e.exe\"/>\n  </files>"),
         {"--sign", key1},
         1,
         "does not match"},
        {"unsigned", Slurp(SigningFixture("vector-unsigned.xml")), {"--sign", key1}, 1, "no signature block"},
        {"signed by another key", signedText, {"--sign", key2}, 1, "not a trusted key"},
        {"rotation: signed by the previous key",
         signedText,
         {"--sign", key2, "--public-key", key1 + ".pub"},
         0,
         "wrote"},
    };
    for (const auto& c : cases) {
        const std::string in = temp.File("in.xml"), out = temp.File("out.xml");
        // Removed so that the exists check below sees only what this case wrote.
        fs::remove(out);
        Put(in, c.manifest);
        // Serial 8 is above the vector's 7.
        std::vector<std::string> args = {"resign", in, "-o", out, "--serial", "8"};
        args.insert(args.end(), c.keyOptions.begin(), c.keyOptions.end());
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << "\n" << run.err;
        // The output exists exactly when resign succeeds.
        EXPECT_EQ(fs::exists(out), c.code == 0) << c.name;
        if (c.code == 1) {
            EXPECT_NE(run.err.find("nothing re-signed"), std::string::npos) << c.name << "\n" << run.err;
        }
    }
}

// Only a key on the named curve P-256 signs: another curve, or P-256 with explicit parameters, makes signatures no
// updater takes. Said plainly, for every command that signs.
TEST(ManifestSigning, RefusesKeysThatAreNotP256) {
    TempDir temp;
    Put(temp.File("release") + "/core.dll", "hello");
    // Two private keys that are not on named P-256, plus a public key given in place of a private
    // one.
    for (const char* fixture : {"secp256k1-key.pem", "p256-explicit-parameters-key.pem", "test-key-1.pem.pub"}) {
        const std::string key = SigningFixture(fixture);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{temp.File("release"), "http://h/r/", "--sign", key, "--serial", "1"},
              std::vector<std::string>{"resign", SigningFixture("vector.xml"), "-o", temp.File("out.xml"), "--sign",
                                       key, "--serial", "8"}}) {
            const ToolRun run = Tool(args);
            // On the same key, resign exits 1 and the listing command exits 2.
            EXPECT_EQ(run.code, args[0] == "resign" ? 1 : 2) << fixture << " " << args[0] << "\n" << run.err;
            EXPECT_NE(run.err.find("not a P-256 key"), std::string::npos) << fixture << "\n" << run.err;
            // out.xml is shared by every pass, so no command in any pass may have written it.
            EXPECT_FALSE(fs::exists(temp.File("out.xml")));
        }
    }
}

// keygen writes neither file through a link, not even a dangling one: each would land wherever the link points.
TEST(ManifestSigning, KeygenNeverWritesThroughALink) {
    TempDir temp;
    const std::string elsewhere = temp.File("elsewhere");
    for (const char* linked : {"release.key", "release.key.pub"}) {
        fs::remove_all(temp.File("keys"));
        fs::create_directories(temp.File("keys"));
        // A dangling link sits at one file's path; keygen must fail rather than create the link's
        // target through it.
        fs::create_symlink(elsewhere, temp.File("keys") + "/" + linked);
        const ToolRun run = Tool({"keygen", temp.File("keys") + "/release.key"});
        EXPECT_EQ(run.code, 1) << linked << "\n" << run.err;
        EXPECT_FALSE(fs::exists(elsewhere)) << linked;
        // The private key is not made even when only the .pub path is a link.
        EXPECT_FALSE(fs::exists(temp.File("keys") + "/release.key")) << linked;
    }
}
#endif
