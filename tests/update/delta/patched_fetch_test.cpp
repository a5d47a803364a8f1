// The patch path end to end in the engine: the installed file on disk, the patch from a scripted server, the
// result into a sink. Every failure must come back as "fetch the whole file", and only a patch made from the
// installed file may even be asked for.
#include "update/delta/patched_fetch.h"

#include <gtest/gtest.h>

#include "tests/support/http_script_server.h"
#include "tests/support/patch_building.h"
#include "tests/support/scratch_folder.h"
#include "update/client/http_client.h"

namespace {

struct StringSink : DownloadSink {
    void Begin(std::int64_t) override {}
    void Append(std::string_view bytes) override { made.append(bytes); }
    std::string made;
};

std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kOld = "old bytes of core.dll, version 1";
const std::string kNew = "new bytes of core.dll, version 2, a little longer";

ExpectedFile Pins(const std::string& bytes) {
    return {static_cast<std::int64_t>(bytes.size()), Sha256::Of(bytes)};
}

class PatchedFetch : public ScratchFolderTest {};

TEST_F(PatchedFetch, FetchesOnlyAPatchMadeFromTheInstalledFileAndFallsBackOnAnyFailure) {
    const std::string goodPatch = PatchMakingWholly(kOld, kNew);
    const struct Case {
        const char* what;
        std::string installed;   // what is on disk when the row's turn comes
        std::string from;        // the offer's `from`
        ExpectedFile entry;      // the entry's own pins
        std::string served;      // the answer to the patch's request; empty: none may be made
        std::string patchPinned; // the bytes the offer pins
        bool patched;
    } cases[] = {
        {"the patch fits", kOld, kOld, Pins(kNew), Ok(goodPatch), goodPatch, true},
        {"made from another old file", kOld, "other", Pins(kNew), "", goodPatch, false},
        {"installed file changed since the check", kOld + "!", kOld, Pins(kNew), "", goodPatch, false},
        {"no installed file", "", kOld, Pins(kNew), "", goodPatch, false},
        {"entry not pinned by hash",
         kOld,
         kOld,
         {static_cast<std::int64_t>(kNew.size()), std::nullopt},
         "",
         goodPatch,
         false},
        {"an empty new file", kOld, kOld, Pins(""), "", PatchMakingWholly(kOld, ""), false},
        {"404 for the patch", kOld, kOld, Pins(kNew), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", goodPatch,
         false},
        {"the patch's bytes differ from its pins", kOld, kOld, Pins(kNew), Ok(goodPatch.substr(0, 100) + "x"),
         goodPatch, false},
        {"the patch cut short", kOld, kOld, Pins(kNew), Ok(goodPatch).substr(0, 120), goodPatch, false},
        {"the patch makes other bytes than the entry pins", kOld, kOld, Pins(kNew + "?"), Ok(goodPatch), goodPatch,
         false},
    };
    for (const Case& c : cases) {
        const std::string installed = PathOf("core.dll");
        std::filesystem::remove(installed);
        if (!c.installed.empty())
            Write(installed, c.installed);
        std::vector<ServerExchange> script;
        if (!c.served.empty())
            script.push_back(AnswerAndClose(c.served));
        ScriptServer server(script);
        HttpClientSettings settings;
        settings.timeout = std::chrono::milliseconds(2000);
        HttpClient client(settings);
        const std::vector<PatchOffer> offers{{Sha256::Of(c.from), server.Url("/core.dll.patch"), Pins(c.patchPinned)}};
        StringSink output;
        EXPECT_EQ(FetchByPatch(client, installed, c.entry, offers, output), c.patched) << c.what;
        if (c.patched) {
            EXPECT_EQ(output.made, kNew) << c.what;
        }
        EXPECT_EQ(server.Requests().size(), c.served.empty() ? 0u : 1u) << c.what;
    }
}

} // namespace
