// The manifest parse and the positional reads, as the check phase uses them: every input either fails the
// parse with a ManifestError or gives a document whose every read answers or fails with one.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/check.h"
#include "update/manifest/manifest.h"

using Kind = ManifestError::Kind;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Character references from 128 up are converted to the ANSI code page; a UTF-8 one can take all of them, so
    // that conversion and the in-place writing after it are reached, where "C" would refuse each at once.
    setenv("LC_ALL", "C.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<const ManifestDocument> doc;
    try {
        doc = ParseManifest(text);
    } catch (const ManifestError& e) {
        Require(e.kind() != Kind::MissingPosition && e.kind() != Kind::IndexOutOfRange &&
                    e.kind() != Kind::MissingAttribute,
                "a parse fails only with a parse error");
        Require(e.offset() <= size, "a parse error's offset lies inside the text");
        return 0;
    }

    std::int32_t count;
    try {
        count = GetEntryCount(doc);
    } catch (const ManifestError& e) {
        Require(e.kind() == Kind::MissingPosition, "the entry count fails only for a missing position");
        return 0;
    }
    Require(count >= 0 && static_cast<std::size_t>(count) <= size, "no more entries than bytes");
    for (std::int32_t i = 0; i < count; ++i) {
        for (const char* name : {"file", "version", "url"}) {
            try {
                Require(GetEntryAttr(doc, i, name).size() <= size, "a value is no longer than the text");
            } catch (const ManifestError& e) {
                Require(e.kind() == Kind::MissingAttribute, "an entry in range lacks at most the attribute");
            }
        }
    }
    for (const std::int32_t outside : {-1, count}) {
        try {
            GetEntryAttr(doc, outside, "file");
            Require(false, "an index out of range fails");
        } catch (const ManifestError& e) {
            Require(e.kind() == Kind::IndexOutOfRange, "an index out of range fails as such");
        }
    }
    return 0;
}
