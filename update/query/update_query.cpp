/*
 * Posts a query form and turns the answer into a manifest in three layers. PostQueryForm runs the
 * exchange on a client made for the call, with the window's dispatch hook set before posting.
 * HttpPostForm joins the answer into lines, using empty text for no answer. QueryUpdateList
 * converts that text to ANSI, parses it, and turns every exception into nullptr.
 */
#include "update/query/update_query.h"

#include "update/http/form_encoding.h"
#include "update/manifest/answer_lines.h"
#include "update/text/text.h"

std::optional<std::string> PostQueryForm(const std::string& url, const std::vector<std::string>& names,
                                         const std::vector<std::string>& values, const HttpClientSettings& settings,
                                         const QueryHooks& hooks) {
    std::string formBody = EncodeFormBody(names, values);
    HttpClient client(settings);
    client.SetDispatch(hooks.dispatch);
    std::optional<std::string> answer;
    // The exception is kept rather than passed to the hook at once, so the client can be closed
    // before the user is told.
    std::exception_ptr failure;
    try {
        answer = client.Post(url, std::move(formBody));
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and after failure alike, so exchangeFailed always sees a closed
    // connection.
    client.Close();
    // If Post returned nothing without throwing, the hook gets an empty exception_ptr.
    if (!answer && hooks.exchangeFailed)
        hooks.exchangeFailed(failure);
    return answer;
}

std::string HttpPostForm(const std::string& url, const std::vector<std::string>& names,
                         const std::vector<std::string>& values, const HttpClientSettings& settings,
                         const QueryHooks& hooks) {
    return JoinAnswerLines(PostQueryForm(url, names, values, settings, hooks).value_or(std::string()));
}

std::shared_ptr<const ManifestDocument> QueryUpdateList(const std::string& url, const std::vector<std::string>& names,
                                                        const std::vector<std::string>& values,
                                                        const HttpClientSettings& settings, const QueryHooks& hooks) {
    try {
        // Any throw on this path gives nullptr, including one from encoding the form before any
        // network activity.
        return ParseManifest(Utf8ToAnsi(HttpPostForm(url, names, values, settings, hooks)));
    } catch (...) {
        return nullptr;
    }
}
