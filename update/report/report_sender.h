#pragma once
#include "update/client/http_client.h"
#include "update/report/line_meter.h"
#include "update/report/run_report.h"

#include <chrono>
#include <string>

// How long a report may take, connecting and answer included: the run is over and the window gone, so it only
// keeps the process alive.
inline constexpr std::chrono::milliseconds kReportTime{1000};

// Posts `report` once to ReportUrl(queryUrl), on an idle connection `settings.pool` holds for that origin when one is
// open, every wait within kReportTime of the call: `settings.open` must be a MeteredOpener of `meter` for a
// connection to be held to that (the settings' own time-out is replaced by kReportTime). Nothing is retried or
// shown. Returns true when the service took it (a status below 400); false for any refusal (a service without the
// path answers 404), for no answer, and for a query URL without a report URL. Never throws.
bool SendRunReport(const std::string& queryUrl, const RunReport& report, HttpClientSettings settings, LineMeter& meter);
