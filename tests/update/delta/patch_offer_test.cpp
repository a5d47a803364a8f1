// Patches ride inside an entry's element, where the positional reading never looks: a manifest with patches must
// read exactly as the same manifest without them, and only whole offers may be used.
#include "update/delta/patch_offer.h"

#include <gtest/gtest.h>

#include <regex>

#include "update/manifest/manifest.h"

namespace {

// Three distinct 64-character hex strings, the length of a SHA-256 digest written in hex, so each
// can serve as a hash pin or as a patch's `from` and the reading test can tell them apart by
// letter.
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c');

// client.exe has seven children. The first two patches are complete, and the first has spaces
// around its url. They are followed by a comment and by offers lacking one thing each: a non-hex
// from, no sha256, a negative size, an empty url, and an element named delta. core.dll is
// self-closing, and readme.txt has an empty version and no size or hash.
const std::string kWithPatches = R"(<?xml version="1.0" encoding="UTF-8"?>
<update>
  <release files="3"/>
  <files>
    <file file="client.exe" version="2.4.2.0" url="http://h/r/2/client.exe" size="900" sha256=")" +
                                 kC + R"(">
      <patch from=")" + kA + R"(" url=" http://h/r/2/client.exe.from-a.patch " size="40" sha256=")" +
                                 kB + R"("/>
      <!-- from 2.4.0.0 -->
      <patch from=")" + kB + R"(" url="http://h/r/2/client.exe.from-b.patch" size="50" sha256=")" +
                                 kA + R"("/>
      <patch from="not hex" url="http://h/p" size="1" sha256=")" +
                                 kA + R"("/>
      <patch from=")" + kA + R"(" url="http://h/unpinned.patch" size="1"/>
      <patch from=")" + kA + R"(" url="http://h/p" size="-1" sha256=")" +
                                 kA + R"("/>
      <patch from=")" + kA + R"(" url="" size="1" sha256=")" +
                                 kA + R"("/>
      <delta from=")" + kA + R"(" url="http://h/other" size="1" sha256=")" +
                                 kA + R"("/>
    </file>
    <file file="core.dll" version="1.0.2.15" url="http://h/r/2/core.dll" size="10" sha256=")" +
                                 kA + R"("/>
    <file file="readme.txt" version="" url="http://h/r/2/readme.txt"></file>
  </files>
</update>
)";

std::string WithoutPatches(const std::string& text) {
    std::string plain = std::regex_replace(text, std::regex(R"(\s*<(patch|delta) [^>]*/>|\s*<!--[^>]*-->)"), "");
    return std::regex_replace(plain, std::regex(R"(">\s*</file>)"), R"("/>)");
}

TEST(PatchOffers, AManifestWithPatchesReadsByPositionAsTheSameManifestWithout) {
    const auto withPatches = ParseManifest(kWithPatches);
    const auto without = ParseManifest(WithoutPatches(kWithPatches));
    // Without this guard a regex that stripped nothing would make the comparison pass trivially.
    ASSERT_EQ(WithoutPatches(kWithPatches).find("patch"), std::string::npos);
    ASSERT_EQ(GetEntryCount(withPatches), GetEntryCount(without));
    for (std::int32_t index = 0; index < GetEntryCount(without); ++index) {
        for (const char* name : {"file", "version", "url", "size", "sha256"}) {
            // An attribute that throws yields "error" plus the numeric error kind, so an attribute
            // missing from both manifests compares equal only when both fail the same way.
            auto read = [&](const auto& document) -> std::string {
                try {
                    return GetEntryAttr(document, index, name);
                } catch (const ManifestError& e) {
                    return "error " + std::to_string(static_cast<int>(e.kind()));
                }
            };
            EXPECT_EQ(read(withPatches), read(without)) << "entry " << index << " " << name;
        }
    }
}

TEST(PatchOffers, OnlyWholeOffersAreRead) {
    const auto document = ParseManifest(kWithPatches);
    // Only the two complete offers survive, in manifest order. The expected url shows that the
    // spaces around the first one are trimmed.
    const std::vector<PatchOffer> offers = ReadPatchOffers(document, 0);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(ToHex(offers[0].from), kA);
    EXPECT_EQ(offers[0].url, "http://h/r/2/client.exe.from-a.patch");
    EXPECT_EQ(offers[0].patch.size, 40);
    EXPECT_EQ(ToHex(*offers[0].patch.sha256), kB);
    EXPECT_EQ(ToHex(offers[1].from), kB);
    EXPECT_EQ(offers[1].patch.size, 50);
    // core.dll and readme.txt have no patch children, so they give empty lists. Index 3 lies past
    // the three entries and throws instead.
    EXPECT_TRUE(ReadPatchOffers(document, 1).empty());
    EXPECT_TRUE(ReadPatchOffers(document, 2).empty());
    EXPECT_THROW(ReadPatchOffers(document, 3), ManifestError);
}

} // namespace
