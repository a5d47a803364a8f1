#pragma once
#include <string_view>

// Whether a TLS record that the system decrypted with success into no plain text ends the stream. `record` is
// the received bytes from the start of that record, whose content type goes in the clear (RFC 5246 section
// 6.2.1). Windows reports the peer's close_notify apart (SEC_I_CONTEXT_EXPIRED); Wine reports it as such an
// empty success, so an alert record ends the stream. An empty application-data record ends nothing: some servers
// send them mid-body (a countermeasure in older CBC suites), and taking one for the end would cut short a body
// that the connection's close frames.
bool EmptyRecordEndsStream(std::string_view record);
