#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a run ended, as the update service counts it. A failed query, a manifest a build with keys refuses and a
// manifest whose entries cannot be read all count as failed: none of them is up to date, and a staged release
// that makes them is one to halt.
enum class RunOutcome {
    uptodate,  // nothing to replace
    installed, // every queued file put in place
    failed,    // a row failed, or no usable manifest came
    cancelled, // the close button ended the download phase, no row having failed
    takenback, // the new program crashed at its start and the release before it was put back
    refused,   // the offered release was taken back on this machine before, and is not installed again
};

// The outcome's word on the wire and in the run's lines.
std::string_view OutcomeWord(RunOutcome outcome);

// What a run did, counted as it goes.
struct RunTally {
    bool noManifest = false;        // the query failed, or its answer was not a manifest, or was refused
    bool entriesUnreadable = false; // the entry loop ended on an entry it could not read
    int queued = 0;                 // rows the check phase added
    int installed = 0;              // files put in place
    int patched = 0;                // of those, made by a patch
    int failed = 0;                 // rows whose file was not put in place, but for a cancel
    bool cancelled = false;         // the close button ended the download phase
    bool refused = false;           // the release offered was taken back here once, and nothing was queued
    // For the run's lines only: each failed row's reason, each patch that fell back, each entry that failed.
    std::vector<std::string> notes{};
};

// A failed row outweighs a cancel: the user often closes after the box of a failed file, and the failure is what
// tells a publisher about the release.
RunOutcome DecideOutcome(const RunTally& tally);

// One run's report: what the service is told, and nothing else (no path, no user or machine name).
struct RunReport {
    std::string mac;     // as the query sent it
    std::string release; // the manifest's release identifier, empty when it has none
    std::string serial;  // the verified manifest's serial, empty without one
    RunOutcome outcome = RunOutcome::uptodate;
    int files = 0;           // rows queued
    int failed = 0;          // of them, rows that failed
    int patched = 0;         // of them, files made by a patch
    std::uint64_t bytes = 0; // received over the run's connections
    std::uint64_t ms = 0;    // from the updater's start to the run's end
    std::string updater;     // the running updater's own version
};

// The report's URL: "report" in the folder of the query's path, on the same scheme, host and port, without the
// query's "?" part ("http://h/update/" gives "http://h/update/report"). Nothing for a URL a request cannot carry.
std::optional<std::string> ReportUrl(std::string_view queryUrl);

// The form fields in their fixed order, names and values side by side (see EncodeFormBody).
struct FormFields {
    std::vector<std::string> names;
    std::vector<std::string> values;
};
FormFields ReportFields(const RunReport& report);
