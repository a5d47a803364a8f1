/*
 * Posts a form to the update server and turns the answer into a manifest document. HttpPostForm
 * catches any failure of the post itself: it closes the client, runs hooks.exchangeFailed if set,
 * and returns an empty answer. QueryUpdateList converts the answer from UTF-8 to ANSI and parses
 * it. It maps any exception, from the exchange setup, the conversion or the parse, to a null
 * document.
 */
#include "update/update_query.h"

#include "update/answer_text.h"
#include "update/form_encoding.h"
#include "update/text.h"

std::string HttpPostForm(const std::string& url, const std::vector<std::string>& names,
                         const std::vector<std::string>& values, const HttpClientSettings& settings,
                         const QueryHooks& hooks) {
    std::string formBody = EncodeFormBody(names, values);
    HttpClient client(settings);
    client.SetDispatch(hooks.dispatch);
    std::string answer;
    bool failed = false;
    try {
        // Every exception from the post is caught so that Close always runs before the hook, and
        // the answer stays empty.
        answer = JoinAnswerLines(client.Post(url, std::move(formBody)));
    } catch (...) {
        failed = true;
    }
    client.Close();
    // The hook is optional and runs at most once, after the client is closed.
    if (failed && hooks.exchangeFailed)
        hooks.exchangeFailed();
    return answer;
}

std::shared_ptr<const ManifestDocument> QueryUpdateList(const std::string& url, const std::vector<std::string>& names,
                                                        const std::vector<std::string>& values,
                                                        const HttpClientSettings& settings, const QueryHooks& hooks) {
    try {
        // An empty answer from a failed exchange is still handed to the parser, and any exception
        // there becomes nullptr.
        return ParseManifest(Utf8ToAnsi(HttpPostForm(url, names, values, settings, hooks)));
    } catch (...) {
        return nullptr;
    }
}
