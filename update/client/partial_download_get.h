#pragma once
#include "update/client/http_client.h"
#include "update/resume/partial_download.h"
#include "update/trust/checked_sink.h"

#include <string>

// Gets `url` into `checked` (see HttpClient::Get), continuing what `partial` saved, and finishes the check. When the
// body continued the saved bytes and fails its check, the whole file is asked for once more, from its start and
// without them, as a patch that fails its check gives way to the whole file: the server may have replaced the
// file under the validator the saved bytes were asked by. Throws what HttpClient::Get and CheckedSink throw.
void GetContinuingSaved(HttpClient& client, const std::string& url, CheckedSink& checked, PartialDownload& partial);
