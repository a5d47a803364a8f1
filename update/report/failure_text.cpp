/*
 * Turns a captured exception into one English line by rethrowing it and catching by type. Each
 * kind gets its own prefix and whichever extra numbers it carries: an HTTP status or a system
 * error code. DescribeFailure screens out the empty pointer and any failure while building the
 * text, so it never throws.
 */
#include "update/report/failure_text.h"

#include "update/delta/patch_applier.h"
#include "update/http/http_error.h"
#include "update/install/file_replacement.h"
#include "update/manifest/manifest.h"
#include "update/net/byte_stream.h"
#include "update/trust/checked_sink.h"

#include <string_view>
#include <system_error>

namespace {

// An enumerator not listed here falls through to the generic word after the switch.
const char* FailureWord(HttpFailure failure) {
    switch (failure) {
    case HttpFailure::badUrl:
        return "bad URL";
    case HttpFailure::malformedAnswer:
        return "malformed answer";
    case HttpFailure::truncatedAnswer:
        return "answer cut short";
    case HttpFailure::badContent:
        return "undecodable body";
    case HttpFailure::outOfMemory:
        return "body too large";
    case HttpFailure::failingStatus:
        return "failing status";
    case HttpFailure::authenticationRequired:
        return "authentication required";
    case HttpFailure::tooManyRedirects:
        return "too many redirects";
    case HttpFailure::badRedirect:
        return "bad redirect";
    }
    return "HTTP failure";
}

// The transport's texts name their code already, mostly.
std::string WithCode(const char* kind, std::string_view what, int code) {
    // Example: kind "network: ", what "connect failed", code 10061 gives "network: connect failed
    // (system error 10061)". If the text already contains "10061", or the code is 0, nothing is
    // appended.
    std::string text = std::string(kind).append(what);
    if (code != 0 && what.find(std::to_string(code)) == std::string_view::npos)
        text.append(" (system error ").append(std::to_string(code)).append(")");
    return text;
}

// Clauses are tried top to bottom, so a type caught earlier wins over any later base class it
// derives from. std::exception and the catch-all come last.
std::string Describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& e) {
        std::string text = std::string("answer: ") + FailureWord(e.failure());
        // A status of 0 adds nothing; 503 gives "answer: failing status (status 503): " followed
        // by the error's own text.
        if (e.status() != 0)
            text.append(" (status ").append(std::to_string(e.status())).append(")");
        return text.append(": ").append(e.what());
    } catch (const TlsError& e) {
        return WithCode("TLS: ", e.what(), e.systemCode());
    } catch (const NetworkError& e) {
        return WithCode("network: ", e.what(), e.systemCode());
    } catch (const DownloadMismatch& e) {
        return std::string("check: ") + e.what();
    } catch (const PatchError& e) {
        return std::string("patch: ") + e.what();
    } catch (const ManifestError& e) {
        return std::string("manifest: ") + e.what();
    } catch (const RequestCancelled&) {
        return "cancelled";
    } catch (const std::system_error& e) {
        // FileWriteError among them: the disk, or a name the system refuses.
        return std::string("system: ") + e.what() + " (system error " + std::to_string(e.code().value()) + ")";
    } catch (const std::exception& e) {
        return std::string("failure: ") + e.what();
    } catch (...) {
        return "failure of an unknown kind";
    }
}

} // namespace

std::string DescribeFailure(const std::exception_ptr& failure) {
    // std::rethrow_exception on an empty pointer is undefined behaviour, so the empty case is
    // answered here first.
    if (!failure)
        return "no failure recorded";
    // Building the text allocates strings and can itself throw; that throw is caught here.
    try {
        return Describe(failure);
    } catch (...) {
        return "failure (its text could not be made)";
    }
}
