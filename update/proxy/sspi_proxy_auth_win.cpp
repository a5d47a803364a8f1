/*
 * Answers a proxy's 407 challenges through SSPI for the logged-on user. The first Answer picks
 * Negotiate over NTLM from what the proxy offers, acquires outbound credentials and lets Step make
 * the first token with no input; each later call decodes the proxy's token for that package and
 * feeds it to the same context. `finished_` marks a completed exchange, so any challenge after it
 * gets no answer. SspiProxyAuth hands out a starter that makes a fresh session for each proxy
 * host.
 */
#include "update/proxy/sspi_proxy_auth.h"

#include "update/net/sspi_handles_win.h"
#include "update/proxy/proxy_challenge.h"
#include "update/text/base64.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

class SspiSession : public ProxyAuthSession {
public:
    // The target name is "HTTP/" and the host, widened byte by byte.
    explicit SspiSession(const std::string& proxyHost)
        : target_(L"HTTP/" + std::wstring(proxyHost.begin(), proxyHost.end())) {}

    std::optional<std::string> Answer(const std::vector<std::string>& challenges) override {
        if (finished_)
            return std::nullopt; // our last token was the last word: another 407 refuses this user
        std::vector<unsigned char> input;
        if (!credentials_.acquired()) {
            // Negotiate is tried first, so it wins when both are offered.
            for (const wchar_t* package : {L"Negotiate", L"NTLM"}) {
                if (ChallengeFor(challenges, std::string(package, package + wcslen(package)))) {
                    package_ = package;
                    break;
                }
            }
            // No identity given: the logged-on user's.
            if (package_.empty() || credentials_.AcquireOutbound(package_.c_str(), nullptr) != SEC_E_OK)
                return std::nullopt;
        } else {
            // Later rounds read only the chosen package's challenge; none, or one without a token,
            // ends the exchange.
            const auto token = ChallengeFor(challenges, Scheme());
            if (!token || token->empty())
                return std::nullopt;
            // A token the proxy sent in any other form than canonical base64 is no answer to build on.
            const std::optional<std::string> decoded = DecodeBase64(*token);
            if (!decoded || decoded->empty())
                return std::nullopt;
            input.assign(decoded->begin(), decoded->end());
        }
        return Step(input);
    }

private:
    std::string Scheme() const { return std::string(package_.begin(), package_.end()); }

    std::optional<std::string> Step(std::vector<unsigned char>& input) {
        // On the first round `input` is empty and no input buffer is passed.
        SecBuffer inBuffer{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
        SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
        unsigned long attributes = 0;
        TimeStamp expiry;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            credentials_.get(), context_.made() ? context_.get() : nullptr, target_.data(),
            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP, input.empty() ? nullptr : &inDesc, 0,
            context_.get(), &outDesc, &attributes, &expiry);
        // The output buffer is wrapped before any return, the failing ones included.
        const ContextBuffer output(outBuffer.pvBuffer);
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_NEEDED &&
            status != SEC_I_COMPLETE_AND_CONTINUE)
            return std::nullopt;
        // Marked only after a successful call, so the next Step continues this context rather than
        // starting a new one.
        context_.SetMade();
        if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE)
            CompleteAuthToken(context_.get(), &outDesc);
        // These two statuses mean the package expects no more input.
        finished_ = status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED;
        std::string token;
        if (output)
            token = EncodeBase64(std::string_view(static_cast<const char*>(output.get()), outBuffer.cbBuffer));
        // No token means nothing to send, and the round ends unanswered.
        if (token.empty())
            return std::nullopt;
        // Gives, for example, "Negotiate " followed by the base64 token.
        return Scheme() + " " + token;
    }

    std::wstring target_;
    std::wstring package_;
    SspiCredentials credentials_;
    SecurityContext context_;
    bool finished_ = false;
};

} // namespace

ProxyAuthStarter SspiProxyAuth() {
    return [](const std::string& proxyHost) -> std::unique_ptr<ProxyAuthSession> {
        return std::make_unique<SspiSession>(proxyHost);
    };
}
