#include "update/net/tls_stream.h"

#include "update/net/sspi_handles_win.h"
#include "update/net/tls_record.h"
#include "update/text/ansi_text.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void Fail(const std::string& what, long code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    throw TlsError(what + " (" + hex + ")", static_cast<int>(code));
}

// SChannel client credentials that leave the certificate check to us: SChannel's own check under Wine
// accepted untrusted and wrong-name certificates.
class Credentials {
public:
    Credentials() {
        SCHANNEL_CRED settings{};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        if (const SECURITY_STATUS status = handle_.AcquireOutbound(UNISP_NAME_W, &settings); status != SEC_E_OK)
            Fail("AcquireCredentialsHandle", status);
    }
    CredHandle* get() { return handle_.get(); }

private:
    SspiCredentials handle_;
};

} // namespace

struct TlsSessionCache::State {
    // SChannel resumes sessions only for contexts made with the credentials handle that made them.
    std::shared_ptr<Credentials> credentials;
};

TlsSessionCache::TlsSessionCache() : state_(std::make_unique<State>()) {}
TlsSessionCache::~TlsSessionCache() = default;

namespace {

std::shared_ptr<Credentials> CredentialsFor(const std::shared_ptr<TlsSessionCache>& sessions) {
    if (!sessions)
        return std::make_shared<Credentials>();
    auto& shared = sessions->state().credentials;
    if (!shared)
        shared = std::make_shared<Credentials>();
    return shared;
}

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

class SchannelStream final : public ByteStream {
public:
    SchannelStream(std::unique_ptr<ByteStream> transport, const std::string& host,
                   std::shared_ptr<Credentials> credentials)
        : transport_(std::move(transport)), credentials_(std::move(credentials)) {
        const std::wstring name = AnsiToWide(host);
        Handshake(name);
        try {
            CheckServerCertificate(name);
        } catch (const TlsError&) {
            ForgetSession();
            throw;
        }
        if (const SECURITY_STATUS status = ::QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
            status != SEC_E_OK)
            Fail("TLS stream sizes", status);
    }

    void WriteAll(std::string_view bytes) override {
        std::string record;
        while (!bytes.empty()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
            record.assign(sizes_.cbHeader + chunk + sizes_.cbTrailer, '\0');
            char* header = record.data();
            char* data = header + sizes_.cbHeader;
            std::memcpy(data, bytes.data(), chunk);
            SecBuffer buffers[4] = {
                {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, header},
                {static_cast<unsigned long>(chunk), SECBUFFER_DATA, data},
                {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, data + chunk},
                {0, SECBUFFER_EMPTY, nullptr},
            };
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            if (const SECURITY_STATUS status = ::EncryptMessage(context_.get(), 0, &description, 0); status != SEC_E_OK)
                Fail("TLS send", status);
            transport_->WriteAll(
                std::string_view(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer));
            bytes.remove_prefix(chunk);
        }
    }

    std::size_t ReadSome(char* buffer, std::size_t size) override {
        while (plainRead_ == plain_.size()) {
            if (ended_)
                return 0;
            DecryptRecord();
        }
        const std::size_t count = std::min(size, plain_.size() - plainRead_);
        std::memcpy(buffer, plain_.data() + plainRead_, count);
        plainRead_ += count;
        return count;
    }

    bool HasUnreadInput() override {
        return plainRead_ < plain_.size() || !received_.empty() || ended_ || transport_->HasUnreadInput();
    }

    void SetWaitPolicy(const WaitPolicy& policy) override { transport_->SetWaitPolicy(policy); }

private:
    // SChannel keeps the session of a handshake that it finished, but the server's certificate is checked here,
    // after it: a refused server's session must not be resumed by a later connection. (The check runs on every
    // connection, resumed or not, so this only spares a resumption its certain refusal.)
    void ForgetSession() {
        SCHANNEL_SESSION_TOKEN token{SCHANNEL_SESSION, SSL_SESSION_DISABLE_RECONNECTS};
        SecBuffer buffer{sizeof token, SECBUFFER_TOKEN, &token};
        SecBufferDesc description{SECBUFFER_VERSION, 1, &buffer};
        ::ApplyControlToken(context_.get(), &description);
    }

    void Handshake(const std::wstring& name) {
        const unsigned long wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
        for (;;) {
            SecBuffer input[2] = {
                {static_cast<unsigned long>(received_.size()), SECBUFFER_TOKEN, received_.data()},
                {0, SECBUFFER_EMPTY, nullptr},
            };
            SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
            SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
            unsigned long granted = 0;
            const bool first = !context_.made();
            const SECURITY_STATUS status = ::InitializeSecurityContextW(
                credentials_->get(), first ? nullptr : context_.get(), const_cast<wchar_t*>(name.c_str()), wanted, 0, 0,
                first ? nullptr : &inputDescription, 0, context_.get(), &outputDescription, &granted, nullptr);
            const ContextBuffer token(output[0].pvBuffer);
            if (first && !FAILED(status))
                context_.SetMade();

            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                ReceiveRecords();
                continue;
            }
            if (FAILED(status))
                Fail("TLS handshake", status);
            // The server asked for a client certificate: go on without one; the input was not consumed.
            if (status == SEC_I_INCOMPLETE_CREDENTIALS)
                continue;
            if (output[0].cbBuffer > 0 && output[0].pvBuffer != nullptr)
                transport_->WriteAll(
                    std::string_view(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer));
            // Bytes the call did not consume: the next handshake message, or after the last one application data.
            if (input[1].BufferType == SECBUFFER_EXTRA)
                received_.erase(0, received_.size() - input[1].cbBuffer);
            else
                received_.clear();
            if (status == SEC_E_OK)
                return;
            if (status != SEC_I_CONTINUE_NEEDED)
                Fail("TLS handshake", status);
            if (received_.empty())
                ReceiveRecords();
        }
    }

    // The chain must be trusted with no error at all and pass the SSL policy for the host name: under Wine the
    // policy check alone passed an untrusted server that sent only its own certificate (the chain showed just
    // CERT_TRUST_IS_PARTIAL_CHAIN).
    void CheckServerCertificate(const std::wstring& name) {
        const CERT_CONTEXT* remote = nullptr;
        if (const SECURITY_STATUS status =
                ::QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
            status != SEC_E_OK)
            Fail("TLS server certificate", status);
        const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(remote);

        char serverAuthentication[] = szOID_PKIX_KP_SERVER_AUTH;
        LPSTR usages[] = {serverAuthentication};
        CERT_CHAIN_PARA chainParameters{};
        chainParameters.cbSize = sizeof chainParameters;
        chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
        chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
        chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        const CERT_CHAIN_CONTEXT* built = nullptr;
        if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore, &chainParameters,
                                       0, nullptr, &built))
            Fail("TLS certificate chain", static_cast<long>(::GetLastError()));
        const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
        if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
            Fail("TLS certificate chain not trusted", static_cast<long>(chain->TrustStatus.dwErrorStatus));

        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = const_cast<wchar_t*>(name.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS verdict{};
        verdict.cbSize = sizeof verdict;
        if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
            Fail("TLS certificate policy", static_cast<long>(::GetLastError()));
        if (verdict.dwError != 0)
            Fail("TLS certificate rejected", static_cast<long>(verdict.dwError));
    }

    // Decrypts the next record into plain_, reading from the transport as needed; sets ended_ at close_notify.
    void DecryptRecord() {
        if (received_.empty())
            ReceiveRecords();
        SecBuffer buffers[4] = {
            {static_cast<unsigned long>(received_.size()), SECBUFFER_DATA, received_.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        // Decryption happens in place: what the record says of itself is read before.
        const bool endsWhenEmpty = EmptyRecordEndsStream(received_);
        const SECURITY_STATUS status = ::DecryptMessage(context_.get(), &description, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            ReceiveRecords();
            return;
        }
        if (status == SEC_I_CONTEXT_EXPIRED) {
            ended_ = true;
            return;
        }
        if (status != SEC_E_OK)
            Fail("TLS receive", status);

        const SecBuffer* data = nullptr;
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA)
                data = &buffer;
            else if (buffer.BufferType == SECBUFFER_EXTRA)
                extra = &buffer;
        }
        // Decryption happens in place: copy the plain text out before the buffer is trimmed.
        if (data != nullptr)
            plain_.assign(static_cast<const char*>(data->pvBuffer), data->cbBuffer);
        else
            plain_.clear();
        plainRead_ = 0;
        if (plain_.empty() && endsWhenEmpty)
            ended_ = true;
        if (extra != nullptr)
            received_.erase(0, received_.size() - extra->cbBuffer);
        else
            received_.clear();
    }

    void ReceiveRecords() {
        char buffer[16 * 1024];
        const std::size_t got = transport_->ReadSome(buffer, sizeof buffer);
        // Without close_notify the end of the connection may be a cut made by someone else (truncation attack).
        if (got == 0)
            throw TlsError("TLS: the connection ended without close_notify");
        received_.append(buffer, got);
    }

    std::unique_ptr<ByteStream> transport_;
    std::shared_ptr<Credentials> credentials_;
    SecurityContext context_;
    SecPkgContext_StreamSizes sizes_{};
    std::string received_;      // encrypted bytes not yet consumed
    std::string plain_;         // the last record's plain text
    std::size_t plainRead_ = 0; // how much of plain_ ReadSome has handed out
    bool ended_ = false;
};

} // namespace

std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const std::string& host, std::uint16_t,
                                     std::shared_ptr<TlsSessionCache> sessions) {
    return std::make_unique<SchannelStream>(std::move(transport), host, CredentialsFor(sessions));
}
