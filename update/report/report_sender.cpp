#include "update/report/report_sender.h"

#include "update/http/form_encoding.h"

bool SendRunReport(const std::string& queryUrl, const RunReport& report, HttpClientSettings settings,
                   LineMeter& meter) {
    const std::optional<std::string> url = ReportUrl(queryUrl);
    if (!url)
        return false;
    settings.timeout = kReportTime;
    meter.SetDeadline(LineMeter::Clock::now() + kReportTime);
    bool taken = false;
    try {
        HttpClient client(std::move(settings));
        const FormFields fields = ReportFields(report);
        client.Post(*url, EncodeFormBody(fields.names, fields.values));
        taken = true;
    } catch (...) {
        // A service that does not take reports, or not now, changes nothing for the run.
    }
    meter.ClearDeadline();
    return taken;
}
