#pragma once
#include "update/client/http_client.h"
#include "update/resume/kept_partial.h"
#include "update/trust/checked_sink.h"

#include <string>

// Gets `url` into `checked` (see HttpClient::Get), continuing what `kept` holds, and finishes the check. When the
// body continued the kept bytes and fails its check, the whole file is asked for once more, from its start and
// without them, as a patch that fails its check gives way to the whole file: the server may have replaced the
// file under the validator the kept bytes were asked by. Throws what HttpClient::Get and CheckedSink throw.
void GetContinuingKept(HttpClient& client, const std::string& url, CheckedSink& checked, KeptPartial& kept);
