/*
 * Builds the bytes of one HTTP/1.1 request: a request line naming the whole URL or only its path
 * and query, header lines added through AddHeader in a fixed order, an empty line, then any form
 * body.
 */
#include "update/http/http_request.h"

#include <algorithm>
#include <stdexcept>

namespace {

void AddHeader(std::string& out, const char* name, const std::string& value) {
    // A line break inside a value would start a header or a request of its own.
    if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw std::invalid_argument(std::string("control character in the ") + name + " header");
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

} // namespace

std::string FormatRequest(const HttpRequest& request, const std::string& userAgent, const std::string& cookie,
                          RequestForm form, const std::string& proxyAuthorization) {
    const std::string target = form == RequestForm::absolute ? AbsoluteUrl(request.url) : RequestTarget(request.url);
    std::string out = request.method + " " + target + " HTTP/1.1\r\n";
    AddHeader(out, "Accept", "*/*");
    if (request.formBody) {
        // The form body is appended unchanged, so its size is the length sent.
        AddHeader(out, "Content-Length", std::to_string(request.formBody->size()));
        AddHeader(out, "Content-Type", "application/x-www-form-urlencoded");
    }
    AddHeader(out, "Accept-Encoding", "gzip, deflate");
    AddHeader(out, "Host", HostHeaderValue(request.url));
    AddHeader(out, "User-Agent", userAgent);
    AddHeader(out, "Connection", "Keep-Alive");
    if (request.rest) {
        // An open-ended range: from 1000 gives "bytes=1000-".
        AddHeader(out, "Range", "bytes=" + std::to_string(request.rest->from) + "-");
        AddHeader(out, "If-Range", request.rest->validator);
    }
    if (!cookie.empty())
        AddHeader(out, "Cookie", cookie);
    if (!proxyAuthorization.empty())
        AddHeader(out, "Proxy-Authorization", proxyAuthorization);
    out += "\r\n";
    if (request.formBody)
        out += *request.formBody;
    return out;
}
