// A download that broke off for good, kept and continued by the next run: two clients in a row against one
// scripted server, each writing through the same pieces a row's download uses.
#include "tests/support/gzip.h"
#include "tests/support/http_script_server.h"
#include "tests/support/scratch_folder.h"
#include "update/client/http_client.h"
#include "update/client/partial_download_get.h"
#include "update/resume/partial_download.h"
#include "update/trust/checked_sink.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Ten bytes, so a cut after 4 leaves a 6-byte rest, and a second cut after 2 more leaves 4.
const std::string kBody = "0123456789";
// A range offer and a validator. The last case shows that a cut 200 carrying Accept-Ranges without
// the ETag leaves nothing behind.
const std::string kRanges = "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n";
const std::string kGzip = "Content-Encoding: gzip\r\n";

// A 200 with `fields` whose body is cut after `sent` bytes.
ServerExchange Cut(const std::string& body, std::size_t sent, const std::string& fields = kRanges) {
    // The headers promise the whole body, but only `sent` bytes follow before the reset, so the
    // client sees a transfer break after receiving a prefix.
    return ServerExchange{{Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + fields +
                                "\r\n" + body.substr(0, sent)),
                           Pause(30ms), ResetConnection()}};
}

// A continuation refused before any of its answer: three of them spend what a client tries in one run.
ServerExchange Refused() {
    return ServerExchange{{ResetConnection()}};
}

ServerExchange Whole(const std::string& body, const std::string& fields = kRanges) {
    // An unbroken 200. Given another body than the run expects, it stands for a server whose file
    // changed or for the whole answer to a refused range.
    return Answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + fields + "\r\n" +
                  body);
}

ServerExchange Rest(const std::string& body, std::size_t from, const std::string& fields = "") {
    // For a 10-byte body from 4, this gives Content-Range bytes 4-9/10 and Content-Length 6.
    // Passing a longer or different body is how the cases fake a rest of another length or of
    // another file.
    return Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                  std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\nContent-Length: " +
                  std::to_string(body.size() - from) + "\r\n" + fields + "\r\n" + body.substr(from));
}

ExpectedFile Pin(const std::string& body) {
    // The size and SHA-256 of `body` are what the CheckedSink holds the written bytes to. An empty
    // ExpectedFile ({}) plays an unpinned entry.
    return ExpectedFile{static_cast<std::int64_t>(body.size()), Sha256::Of(body), false};
}

// The range a request asked for ("4 \"v1\""), or "" for a plain request.
std::string RangeOf(const std::string& request) {
    // Finds CRLF, the name, a colon and a space, then takes the value up to the next CRLF. The
    // value starts name.size() + 4 bytes after the found CRLF: two for CRLF, one for the colon,
    // one for the space.
    auto field = [&request](const std::string& name) {
        const auto at = request.find("\r\n" + name + ": ");
        return at == std::string::npos
                   ? std::string()
                   : request.substr(at + name.size() + 4, request.find("\r\n", at + 2) - at - name.size() - 4);
    };
    const std::string range = field("Range");
    // Strips the 6-byte prefix bytes= and the trailing dash of an open range. So bytes=4- with
    // If-Range "v1" becomes 4 "v1", the form of Run::askedFor.
    return range.empty() ? "" : range.substr(6, range.size() - 7) + " " + field("If-Range");
}

class PartialDownloadTest : public ScratchFolderTest {
protected:
    // The root folder with a trailing separator, the form in which the sweep and PartialDownload
    // take it.
    std::string Folder() const { return (root_ / "").string(); }

    // One run's download of app.dll, as a row makes it: "installed" or what failed it. With `closeAt`, the close
    // button ends it once that many bytes of the file have arrived.
    std::string Download(const std::string& url, const ExpectedFile& expected, std::int64_t closeAt = -1) {
        try {
            // As a run does: the sweep once the manifest is read, then the row's download.
            PartialDownloadFiles present = RemoveUnclaimedPartials(Folder(), {"app.dll"});
            FileReplacement file(PathOf("app.dll"));
            // The bytes pass through the check on their way into the replacement file, and a
            // mismatch comes back as DownloadMismatch.
            CheckedSink checked(file, expected);
            PartialDownload partial(Folder(), "app.dll", url, expected, file, present);
            HttpClient client(HttpClientSettings{5s, "agent", {}});
            // The first argument counts the bytes of the file that have arrived. Throwing
            // RequestCancelled from the handler is how the close button is played.
            client.SetProgressHandler([closeAt](std::int64_t proceed, std::int64_t) {
                if (closeAt >= 0 && proceed >= closeAt)
                    throw RequestCancelled();
            });
            GetContinuingSaved(client, url, checked, partial);
            // Reached only when the download returned without throwing. Every failing outcome
            // skips the commit, which is why a mismatch case expects app.dll to read empty.
            file.Commit();
            return "installed";
        } catch (const DownloadMismatch&) {
            return "mismatch";
        } catch (const RequestCancelled&) {
            return "closed";
        } catch (const std::exception&) {
            return "cut";
        }
    }

    // The names in the folder besides app.dll, by their last letters.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            // Only the extension onward is compared, for example .part, .rec or .tmp.
            if (name != "app.dll")
                names.push_back(name.substr(name.find('.')));
        }
        // Sorted, so the comparison does not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// Each case scripts one server across several runs. In the first case, run 0 gets 4 of 10 bytes
// before the reset, and the three refusals use up its tries, so it ends cut with a .part and a
// .rec kept. Run 1 asks for bytes from 4 under If-Range "v1", gets the 6-byte rest and installs,
// and the scratch files go.
TEST_F(PartialDownloadTest, TheNextRunContinuesOnlyTheSameEntryAndTheSameBytes) {
    const std::string coded = Gzip(std::string(3000, 'x') + kBody);
    const std::string other = "abcdefghijkl";
    // One call to Download: the URL path, the pin, the expected outcome, the Range of its first
    // request and the scratch extensions left after it.
    struct Run {
        std::string path;
        ExpectedFile expected;
        std::string outcome;
        std::string askedFor; // the range of the run's first request
        std::vector<std::string> leftovers;
        std::int64_t closeAt = -1; // the close button, once this many bytes of the file arrived
    };
    // In the coded case, the cut comes after 20 gzip bytes and the next run asks from 20: kept
    // bytes count as received on the wire, while app.dll gets the decoded text. Cases with a
    // single run serve the continuation to the cut run's own next try.
    struct {
        const char* name;
        std::vector<ServerExchange> script;
        std::vector<Run> runs;
        // What app.dll must read after the last run. It is empty where the last run failed its
        // check and nothing was committed.
        std::string installed;
    } cases[] = {
        {"continued by the next run",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Rest(kBody, 4)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}}, {"/f", Pin(kBody), "installed", "4 \"v1\"", {}}},
         kBody},
        {"the server out of reach in the next run: kept for the one after",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Refused(), Rest(kBody, 4)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}},
          {"/f", Pin(kBody), "cut", "4 \"v1\"", {".part", ".rec"}},
          {"/f", Pin(kBody), "installed", "4 \"v1\"", {}}},
         kBody},
        {"an unpinned entry too",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Rest(kBody, 4)},
         {{"/f", {}, "cut", "", {".part", ".rec"}}, {"/f", {}, "installed", "4 \"v1\"", {}}},
         kBody},
        {"a coded body keeps its coded bytes",
         {Cut(coded, 20, kRanges + kGzip), Refused(), Refused(), Refused(), Rest(coded, 20, kGzip)},
         {{"/f", {}, "cut", "", {".part", ".rec"}}, {"/f", {}, "installed", "20 \"v1\"", {}}},
         std::string(3000, 'x') + kBody},
        {"cut again in the next run, continued by the one after",
         {Cut(kBody, 4), Refused(), Refused(), Refused(),
          ServerExchange{{Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: "
                               "6\r\n\r\n45"),
                          Pause(30ms), ResetConnection()}},
          Refused(), Refused(), Refused(), Rest(kBody, 6)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}},
          {"/f", Pin(kBody), "cut", "4 \"v1\"", {".part", ".rec"}},
          {"/f", Pin(kBody), "installed", "6 \"v1\"", {}}},
         kBody},
        {"another sha256 and size: the whole file",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Whole(other)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}}, {"/f", Pin(other), "installed", "", {}}},
         other},
        {"another URL: the whole file",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Whole(kBody)},
         {{"/f", {}, "cut", "", {".part", ".rec"}}, {"/g", {}, "installed", "", {}}},
         kBody},
        {"the file changed on the server: its 200 is taken whole",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Whole(other, "ETag: \"v2\"\r\n")},
         {{"/f", {}, "cut", "", {".part", ".rec"}}, {"/f", {}, "installed", "4 \"v1\"", {}}},
         other},
        {"a range refused: asked again whole",
         {Cut(kBody, 4), Refused(), Refused(), Refused(),
          Answer("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"), Whole(kBody)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}}, {"/f", Pin(kBody), "installed", "4 \"v1\"", {}}},
         kBody},
        {"the rest of another length: asked again whole",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Rest(kBody + "a", 4), Whole(kBody)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}}, {"/f", Pin(kBody), "installed", "4 \"v1\"", {}}},
         kBody},
        // As a patch that fails its check gives way to the whole file: the kept bytes may be of a file that the
        // server has since replaced under the same validator.
        {"the rest of another file: a pinned entry asks for the whole file once",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Rest("0123ABCDEF", 4), Whole(kBody)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}}, {"/f", Pin(kBody), "installed", "4 \"v1\"", {}}},
         kBody},
        {"the rest of another file and then the whole of another: a pinned entry fails",
         {Cut(kBody, 4), Refused(), Refused(), Refused(), Rest("0123ABCDEF", 4), Whole("0123ABCDEF")},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}}, {"/f", Pin(kBody), "mismatch", "4 \"v1\"", {}}},
         ""},
        // A close drops only what the run itself received: what an earlier run kept stays for the next one.
        {"closed while the rest arrives: the earlier run's part stays",
         {Cut(kBody, 4), Refused(), Refused(), Refused(),
          ServerExchange{{Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: "
                               "6\r\n\r\n45"),
                          Pause(30ms), Send("6789")}},
          Rest(kBody, 4)},
         {{"/f", Pin(kBody), "cut", "", {".part", ".rec"}},
          {"/f", Pin(kBody), "closed", "4 \"v1\"", {".part", ".rec"}, 6},
          {"/f", Pin(kBody), "installed", "4 \"v1\"", {}}},
         kBody},
        {"closed while a whole body arrives: nothing kept",
         {ServerExchange{
              {Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + kRanges + "\r\n0123"), Pause(30ms), Send("456789")}},
          Whole(kBody)},
         {{"/f", Pin(kBody), "closed", "", {}, 4}, {"/f", Pin(kBody), "installed", "", {}}},
         kBody},
        {"a whole body for the rest in the same run: the file starts over",
         {Cut(kBody, 4), Whole(other)},
         {{"/f", {}, "installed", "", {}}},
         other},
        {"a whole body for the rest in the same run, pinned: checked from its start",
         {Cut(kBody, 4), Whole("abcdefghij")},
         {{"/f", Pin("abcdefghij"), "installed", "", {}}},
         "abcdefghij"},
        {"the rest of another file in the same run: a pinned entry catches it",
         {Cut(kBody, 4), Rest("0123ABCDEF", 4)},
         {{"/f", Pin(kBody), "mismatch", "", {}}},
         ""},
        {"the rest of another file in the same run: an unpinned entry installs the mix",
         {Cut(kBody, 4), Rest("0123ABCDEF", 4)},
         {{"/f", {}, "installed", "", {}}},
         "0123ABCDEF"},
        {"nothing kept without a validator",
         {Cut(kBody, 4, "Accept-Ranges: bytes\r\n"), Refused(), Refused(), Refused(), Whole(kBody)},
         {{"/f", {}, "cut", "", {}}, {"/f", {}, "installed", "", {}}},
         kBody},
    };
    // Each case starts from an empty folder and its own server, whose exchanges run on across all
    // runs of the case.
    for (const auto& c : cases) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        ScriptServer server(c.script);
        std::size_t requestsBefore = 0;
        for (std::size_t run = 0; run < c.runs.size(); ++run) {
            const Run& r = c.runs[run];
            // The fixed substitute for a 206 in the "file changed" case is a 200 with ETag "v2".
            // The run still asked 4 "v1", but it must take that body whole.
            EXPECT_EQ(Download(server.Url(r.path), r.expected, r.closeAt), r.outcome) << c.name << ", run " << run;
            const auto requests = server.Requests();
            // Every run must reach the server at least once. Only its first request's range is
            // compared; the retries within a run are not.
            ASSERT_GT(requests.size(), requestsBefore) << c.name << ", run " << run;
            EXPECT_EQ(RangeOf(requests[requestsBefore].bytes), r.askedFor) << c.name << ", run " << run;
            // Marks where the next run's requests begin.
            requestsBefore = requests.size();
            EXPECT_EQ(Leftovers(), r.leftovers) << c.name << ", run " << run;
        }
        EXPECT_EQ(server.Requests().size(), requestsBefore) << c.name;
        // Read after all runs, so this is what the last successful commit left.
        EXPECT_EQ(Read(PathOf("app.dll")), c.installed) << c.name;
    }
}

// A record that is cut short or altered is no record, and bytes other than those it describes are not continued:
// the next run asks for the whole file and removes them.
TEST_F(PartialDownloadTest, ABrokenRecordOrChangedBytesAreRemovedAndTheFileFetchedWhole) {
    struct {
        const char* name;
        const char* spoiled; // which of the two files
        // Gets the spoiled file's current content and returns what to write in its place.
        std::function<std::string(const std::string&)> spoil;
    } cases[] = {
        {"cut short", ".rec", [](const std::string& record) { return record.substr(0, record.size() - 4); }},
        {"empty", ".rec", [](const std::string&) { return std::string(); }},
        {"more received than kept", ".rec",
         [](const std::string& record) {
             std::string spoiled = record;
             // Claims 5 bytes received while the .part holds 4.
             spoiled.replace(spoiled.find("received 4"), 10, "received 5");
             return spoiled;
         }},
        {"garbage", ".rec", [](const std::string& record) { return std::string(record.size(), '\xff'); }},
        {"written by an earlier updater, which named no hash of the bytes", ".rec",
         [](const std::string& record) {
             std::string older = record;
             // Rewrites the record into the older form. The 22-byte header's version digit goes
             // from 2 to 1, and the saved-sha256 line is erased up to, but not including, the next
             // line break.
             if (older.starts_with("vornik kept partial 2\n"))
                 older.replace(0, 22, "vornik kept partial 1\n");
             if (const auto hash = older.find("\nsaved-sha256 "); hash != std::string::npos)
                 older.erase(hash, older.find('\n', hash + 1) - hash);
             return older;
         }},
        {"other bytes of the same length", ".part",
         [](const std::string& part) { return std::string(part.size(), 'X'); }},
        {"more bytes than received, the received ones unchanged", ".part",
         [](const std::string& part) { return part + "more"; }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // One cut run, then a whole answer for the next one. With the record or the part spoiled,
        // the second run must not send a Range.
        ScriptServer server({Cut(kBody, 4), Refused(), Refused(), Refused(), Whole(kBody)});
        ASSERT_EQ(Download(server.Url("/f"), {}), "cut") << c.name;
        // Only the file with the case's extension is spoiled; the other stays as the cut run wrote
        // it.
        for (const auto& entry : std::filesystem::directory_iterator(root_))
            if (entry.path().extension() == c.spoiled)
                Write(entry.path().string(), c.spoil(Read(entry.path().string())));
        EXPECT_EQ(Download(server.Url("/f"), {}), "installed") << c.name;
        // The last request carries no Range, so none of the spoiled pair was continued.
        EXPECT_EQ(RangeOf(server.Requests().back().bytes), "") << c.name;
        // The spoiled pair is also gone from the folder once the whole file installs.
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(Read(PathOf("app.dll")), kBody) << c.name;
    }
}

// Once a manifest is read, only the partials of the files it queues stay; other scratch names are not touched.
TEST_F(PartialDownloadTest, OnlyClaimedPartialsSurviveTheSweep) {
    // Builds kept parts for app.dll and gone.dll without a sweep. Each Get breaks on the cut and
    // then the three refusals, leaving a .part and a .rec per name: four files.
    for (const std::string name : {"app.dll", "gone.dll"}) {
        ScriptServer server({Cut(kBody, 4), Refused(), Refused(), Refused()});
        PartialDownloadFiles present;
        FileReplacement file(PathOf(name));
        PartialDownload partial(Folder(), name, server.Url("/f"), {}, file, present);
        HttpClient client(HttpClientSettings{5s, "agent", {}});
        // The Get goes straight into the replacement file, with no CheckedSink and no pin.
        EXPECT_ANY_THROW(client.Get(server.Url("/f"), file, &partial));
    }
    // Two more scratch names join the four, six in all.
    Write(PathOf("~upd0123456789abcdef.tmp"), "a download of this run");
    Write(PathOf("~upd0123456789abcdeg.part"), "not our shape");
    ASSERT_EQ(Leftovers().size(), 6u);
    // The claim APP.dll still keeps app.dll's pair, while new.dll has nothing kept. gone.dll's two
    // files go, and the .tmp and the odd .part are left alone.
    const PartialDownloadFiles staying = RemoveUnclaimedPartials(Folder(), {"APP.dll", "new.dll"});
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{".part", ".part", ".rec", ".tmp"}));
    // What stays is what a row of the run may continue: app.dll's two files, not the file of another shape.
    EXPECT_EQ(staying.size(), 2u);
    // Each staying name also passes IsPartialDownloadName, unlike the odd .part that stays in the
    // folder.
    for (const auto& name : staying)
        EXPECT_TRUE(IsPartialDownloadName(name)) << name;
}
