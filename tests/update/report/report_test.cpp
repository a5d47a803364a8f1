/*
 * Tests the run report. DecideOutcome maps a RunTally to a RunOutcome, ReportUrl derives the
 * report address from the query address, and SendRunReport posts a RunReport as a form and returns
 * whether it went. LineMeter caps waits by a deadline and counts received bytes, while
 * ReadReleaseName and DescribeFailure supply the report's text. Metered shares one meter and one
 * connection pool between clients, so a query and a later report can be checked for using one
 * connection and one byte count.
 */
#include "tests/support/http_script_server.h"
#include "update/client/connection_pool.h"
#include "update/http/http_error.h"
#include "update/install/file_replacement.h"
#include "update/manifest/manifest.h"
#include "update/report/failure_text.h"
#include "update/report/release_name.h"
#include "update/report/report_sender.h"
#include "update/trust/checked_sink.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The release holds a space and '&', which kSampleBody expects encoded as '+' and %26.
RunReport SampleReport() {
    RunReport report;
    report.mac = "00-1A-2B-3C-4D-5E";
    report.release = "2.4.1 beta&1";
    report.serial = "12";
    report.outcome = RunOutcome::installed;
    report.files = 3;
    report.failed = 0;
    report.patched = 1;
    report.bytes = 123456;
    report.ms = 5321;
    report.updater = "1.0.0.0";
    return report;
}

// The body is compared whole, so the field order and the encoding must match exactly.
constexpr const char* kSampleBody = "mac=00-1A-2B-3C-4D-5E&release=2.4.1+beta%261&serial=12&outcome=installed&files=3&"
                                    "failed=0&patched=1&bytes=123456&ms=5321&updater=1.0.0.0";

// Every Settings() call returns settings that share this meter and pool. Clients built from them
// share kept connections and add to one received-byte count.
struct Metered {
    std::shared_ptr<LineMeter> meter = std::make_shared<LineMeter>();
    std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();

    HttpClientSettings Settings() const {
        HttpClientSettings settings;
        settings.timeout = 10s;
        settings.userAgent = "www.vornik.example";
        settings.open = MeteredOpener(nullptr, meter);
        settings.pool = pool;
        return settings;
    }
};

// The body is everything after the first blank line that ends the head.
std::string BodyOf(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

} // namespace

// A refusal gives refused. A failed row outweighs cancellation. Fewer installed than queued with
// no failure reads as cancelled. Unreadable entries count as failed only when nothing was queued;
// with 1 queued and 1 installed the outcome is installed.
TEST(DecideOutcome, FollowsWhatTheRunDid) {
    struct {
        const char* name;
        RunTally tally;
        RunOutcome outcome;
    } cases[] = {
        {"nothing queued", {}, RunOutcome::uptodate},
        {"every row installed", {.queued = 2, .installed = 2}, RunOutcome::installed},
        {"a row failed, others installed", {.queued = 3, .installed = 2, .failed = 1}, RunOutcome::failed},
        {"the query failed", {.noManifest = true}, RunOutcome::failed},
        {"entries unreadable, none queued", {.entriesUnreadable = true}, RunOutcome::failed},
        {"entries unreadable after rows were queued and installed",
         {.entriesUnreadable = true, .queued = 1, .installed = 1},
         RunOutcome::installed},
        {"closed during the downloads", {.queued = 3, .installed = 1, .cancelled = true}, RunOutcome::cancelled},
        {"a failed row, then closed", {.queued = 3, .failed = 1, .cancelled = true}, RunOutcome::failed},
        {"rows never reached", {.queued = 2, .installed = 1}, RunOutcome::cancelled},
        {"the offered release refused here", {.refused = true}, RunOutcome::refused},
    };
    // Compared through OutcomeWord so a mismatch prints readable words.
    for (const auto& c : cases)
        EXPECT_EQ(OutcomeWord(DecideOutcome(c.tally)), OutcomeWord(c.outcome)) << c.name;
}

// The last path segment and any query are replaced by "report". "/a/b/query.php?x=1" gives
// "/a/b/report", "/update" gives "/report", and no path gives "/report". A scheme other than http
// or https gives none.
TEST(ReportUrl, IsReportBesideTheQuerysPath) {
    struct {
        const char* query;
        const char* report; // nullptr: none
    } cases[] = {
        {"http://update.vornik.example/update/", "http://update.vornik.example/update/report"},
        {"http://127.0.0.1:18080/update/", "http://127.0.0.1:18080/update/report"},
        {"https://h:8443/a/b/query.php?x=1", "https://h:8443/a/b/report"},
        {"https://h/update", "https://h/report"},
        {"http://h", "http://h/report"},
        {"ftp://h/update/", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> url = ReportUrl(c.query);
        EXPECT_EQ(url.value_or("(none)"), c.report ? c.report : "(none)") << c.query;
    }
}

TEST(SendRunReport, PostsTheFieldsAndNothingElse) {
    // A 204 without a body counts as the report going through.
    ScriptServer server({Answer("HTTP/1.1 204 No Content\r\n\r\n")});
    Metered run;
    EXPECT_TRUE(SendRunReport(server.Url("/update/"), SampleReport(), run.Settings(), *run.meter));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0].bytes;
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /update/report HTTP/1.1");
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(request), kSampleBody);
}

// The query client lives in its own block, so it is gone before the report starts. Seeing one
// connection proves the report reused the pooled one.
TEST(SendRunReport, GoesOnTheConnectionTheRunKept) {
    ScriptServer server(
        {Answer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nq"), Answer("HTTP/1.1 204 No Content\r\n\r\n")});
    Metered run;
    {
        HttpClient query(run.Settings());
        EXPECT_EQ(query.Post(server.Url("/update/"), "mac="), "q");
    }
    // The query's bytes are noted so the report's answer can be seen adding to the same meter.
    const std::uint64_t queryBytes = run.meter->Received();
    EXPECT_GT(queryBytes, 0u);
    EXPECT_TRUE(SendRunReport(server.Url("/update/"), SampleReport(), run.Settings(), *run.meter));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_GT(run.meter->Received(), queryBytes);
}

// However the service fails to take it, the report costs at most its time, then nothing.
TEST(SendRunReport, EndsWithinItsTimeWhateverTheServiceDoes) {
    std::string trickle = "HTTP/1.1 200 OK\r\n";
    std::vector<ServerStep> trickling{Send(trickle)};
    for (int i = 0; i < 40; ++i) {
        trickling.push_back(Pause(100ms));
        trickling.push_back(Send("X-Slow: 1\r\n"));
    }
    struct {
        const char* name;
        std::vector<ServerExchange> script;
    } cases[] = {
        {"a service without the path", {Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}},
        {"a refusal that closes", {AnswerAndClose("HTTP/1.1 400 Bad Request\r\n\r\n")}},
        {"no answer", {{{Pause(5s)}}}},
        {"a reset", {{{ResetConnection()}}}},
        {"a head that trickles in, each piece within a wait's time-out", {{trickling}}},
    };
    // Every case must return false, finish under kReportTime plus 500ms of slack, and show exactly
    // one request, so no retry.
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        Metered run;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SendRunReport(server.Url("/update/"), SampleReport(), run.Settings(), *run.meter)) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kReportTime + 500ms) << c.name;
        EXPECT_EQ(server.Requests().size(), 1u) << c.name << ": one try";
    }
}

// An ftp query address has no report URL, so false comes back without sending anything.
TEST(SendRunReport, NothingGoesForAQueryUrlWithoutAReportUrl) {
    Metered run;
    EXPECT_FALSE(SendRunReport("ftp://h/update/", SampleReport(), run.Settings(), *run.meter));
}

// Without a deadline the policy's 15s passes through; a deadline 1s away cuts it to at most 1s; a
// deadline already passed throws NetworkError; ClearDeadline brings back 15s.
TEST(LineMeter, LeavesConnectionsAloneOnceTheDeadlineIsCleared) {
    LineMeter meter;
    WaitPolicy policy;
    policy.timeout = 15s;
    EXPECT_EQ(meter.Bounded(policy).timeout, 15s);
    meter.SetDeadline(LineMeter::Clock::now() + 1s);
    EXPECT_LE(meter.Bounded(policy).timeout, 1s);
    meter.SetDeadline(LineMeter::Clock::now() - 1ms);
    EXPECT_THROW(meter.Bounded(policy), NetworkError);
    meter.ClearDeadline();
    EXPECT_EQ(meter.Bounded(policy).timeout, 15s);
}

// The id comes from the root's first child. A first child without id, a comment in that place, a
// root without children or an empty manifest each give "".
TEST(ReadReleaseName, ReadsTheIdOfRootChildZero) {
    struct {
        const char* manifest;
        const char* release;
    } cases[] = {
        {"<?xml version=\"1.0\"?><update><release id=\"2.4.1\" serial=\"3\"/><files/></update>", "2.4.1"},
        {"<?xml version=\"1.0\"?><update><release files=\"4\"/><files/></update>", ""},
        {"<?xml version=\"1.0\"?><update><!-- id --><files/></update>", ""},
        {"<?xml version=\"1.0\"?><update/>", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadReleaseName(*ParseManifest(c.manifest)), c.release) << c.manifest;
}

// Each text must begin with one phrase and contain another. An int exception and a null
// exception_ptr get texts of their own.
TEST(DescribeFailure, NamesTheStatusTheCheckOrTheSystemsError) {
    const auto described = [](auto exception) { return DescribeFailure(std::make_exception_ptr(exception)); };
    struct {
        std::string text;
        const char* begins;
        const char* holds;
    } cases[] = {
        {described(HttpError(HttpFailure::failingStatus, "GET /files/a.dll: 404", 404)), "answer: failing status",
         "(status 404)"},
        {described(NetworkError("connect (error 10061)", 10061)), "network: connect (error 10061)", "10061"},
        {described(NetworkError("timed out", 0)), "network: timed out", "timed out"},
        {described(DownloadMismatch("SHA-256 differs")), "check: ", "SHA-256 differs"},
        {described(FileWriteError(112, std::system_category(), "WriteFile")), "system: WriteFile",
         "(system error 112)"},
        {described(RequestCancelled()), "cancelled", "cancelled"},
        {described(42), "failure of an unknown kind", "unknown"},
        {DescribeFailure(nullptr), "no failure recorded", "no failure"},
    };
    for (const auto& c : cases) {
        // rfind(x, 0) == 0 holds only when the text starts with x.
        EXPECT_EQ(c.text.rfind(c.begins, 0), 0u) << c.text;
        EXPECT_NE(c.text.find(c.holds), std::string::npos) << c.text;
    }
}
