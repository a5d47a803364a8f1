#pragma once
#include "update/client/http_client.h"
#include "update/manifest/manifest.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the window lends the update query.
struct QueryHooks {
    std::function<void()> dispatch; // dispatches window messages during network waits
    // Tells the user; called once after a failed exchange, the connection closed, with what failed it.
    std::function<void(const std::exception_ptr& failure)> exchangeFailed;
};

// Posts the form fields names[i]=values[i] to `url` with a client made for this call and returns the answer
// body as received (content coding undone, nothing else), or nothing after a failed exchange, for which it calls
// hooks.exchangeFailed. Throws only while building the request, before any network activity (std::out_of_range
// when values has fewer entries than names).
std::optional<std::string> PostQueryForm(const std::string& url, const std::vector<std::string>& names,
                                         const std::vector<std::string>& values, const HttpClientSettings& settings,
                                         const QueryHooks& hooks);

// PostQueryForm's answer as CR LF-separated lines (see JoinAnswerLines). A failed exchange calls hooks.exchangeFailed
// and returns the empty text. Throws only while building the request, before any network activity (std::out_of_range
// when values has fewer entries than names).
std::string HttpPostForm(const std::string& url, const std::vector<std::string>& names,
                         const std::vector<std::string>& values, const HttpClientSettings& settings,
                         const QueryHooks& hooks);

// The update query: HttpPostForm, the answer converted from UTF-8 to the ANSI code page (Utf8ToAnsi: text that
// is not valid UTF-8 becomes the empty text), then parsed by ParseManifest. Never throws: any failure gives
// nullptr, with no message beyond the one HttpPostForm gives for a failed exchange (after which the empty
// answer parses into a document without children).
std::shared_ptr<const ManifestDocument> QueryUpdateList(const std::string& url, const std::vector<std::string>& names,
                                                        const std::vector<std::string>& values,
                                                        const HttpClientSettings& settings, const QueryHooks& hooks);
