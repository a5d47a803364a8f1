#include "update/net/tls_stream.h"

#include "update/crypto/openssl_handles.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>
#include <map>

namespace {

// Throws the reason of the last OpenSSL failure: the certificate check's verdict when it rejected the server,
// else the top of the error queue.
[[noreturn]] void Fail(const std::string& what, const SSL* ssl) {
    if (ssl != nullptr) {
        if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK)
            throw TlsError(what + ": certificate rejected: " + X509_verify_cert_error_string(verdict),
                           static_cast<int>(verdict));
    }
    const unsigned long error = ERR_peek_last_error();
    char text[256] = "unknown error";
    if (error != 0)
        ERR_error_string_n(error, text, sizeof text);
    throw TlsError(what + ": " + text, static_cast<int>(error));
}

using SslSessionPtr = std::unique_ptr<SSL_SESSION, OpenSslFree<SSL_SESSION, SSL_SESSION_free>>;

SslContextPtr NewClientContext() {
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        Fail("TLS set-up", nullptr);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
        Fail("TLS trust store", nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return context;
}

int RememberSession(SSL* ssl, SSL_SESSION* session);

} // namespace

struct TlsSessionCache::State {
    // Shared by the connections made with the cache, made at the first: the trust store is read once.
    SslContextPtr context;
    std::map<std::string, SslSessionPtr> lastSession; // by "host:port"

    SSL_CTX* Context() {
        if (!context) {
            context = NewClientContext();
            // A TLS 1.3 server sends its session tickets after the handshake: they are taken as they arrive.
            SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
            SSL_CTX_sess_set_new_cb(context.get(), RememberSession);
        }
        return context.get();
    }
};

TlsSessionCache::TlsSessionCache() : state_(std::make_unique<State>()) {}
TlsSessionCache::~TlsSessionCache() = default;

namespace {

// OpenSSL works on two memory buffers; this class carries their records over the transport, so that every wait
// is the transport's own (with its time-out and dispatching).
class OpenSslStream final : public ByteStream {
public:
    OpenSslStream(std::unique_ptr<ByteStream> transport, const std::string& host, std::uint16_t port,
                  std::shared_ptr<TlsSessionCache> sessions)
        : transport_(std::move(transport)), sessions_(std::move(sessions)), server_(host + ":" + std::to_string(port)) {
        if (!sessions_)
            context_ = NewClientContext();
        ssl_.reset(SSL_new(sessions_ ? sessions_->state().Context() : context_.get()));
        if (!ssl_)
            Fail("TLS set-up", nullptr);
        SSL_set_app_data(ssl_.get(), this);
        BioPtr incoming(BIO_new(BIO_s_mem()));
        BioPtr outgoing(BIO_new(BIO_s_mem()));
        if (!incoming || !outgoing)
            Fail("TLS set-up", nullptr);
        incoming_ = incoming.get();
        outgoing_ = outgoing.get();
        SSL_set_bio(ssl_.get(), incoming.release(), outgoing.release());
        if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1 || SSL_set1_host(ssl_.get(), host.c_str()) != 1)
            Fail("TLS server name", nullptr);
        if (sessions_) {
            const auto& last = sessions_->state().lastSession;
            if (const auto found = last.find(server_);
                found != last.end() && SSL_set_session(ssl_.get(), found->second.get()) != 1)
                Fail("TLS session", nullptr);
        }
        SSL_set_connect_state(ssl_.get());

        if (Drive("TLS handshake", [this] { return SSL_do_handshake(ssl_.get()); }) == 0)
            throw TlsError("TLS handshake: the server closed the session");
    }

    // Takes a session the server gave this connection for later ones; returns whether it was taken.
    bool Remember(SSL_SESSION* session) {
        // Only a handshake that checked the server may spare a later one that check.
        if (!sessions_ || SSL_get_verify_result(ssl_.get()) != X509_V_OK || !SSL_SESSION_is_resumable(session))
            return false;
        sessions_->state().lastSession[server_] = SslSessionPtr(session);
        return true;
    }

    // OpenSSL forgets the session of a connection freed before it sent its close_notify, as it must for one that
    // failed (RFC 5246 section 7.2); one we merely close without a word, as HTTP does, keeps it for the next.
    ~OpenSslStream() override {
        if (!broken_)
            SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN);
    }
    OpenSslStream(const OpenSslStream&) = delete;
    OpenSslStream& operator=(const OpenSslStream&) = delete;

    bool HasUnreadInput() override {
        return SSL_pending(ssl_.get()) > 0 || BIO_ctrl_pending(incoming_) > 0 || transport_->HasUnreadInput();
    }

    void SetWaitPolicy(const WaitPolicy& policy) override { transport_->SetWaitPolicy(policy); }

    void WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            const int written = Drive("TLS send", [&] { return SSL_write(ssl_.get(), bytes.data(), chunk); });
            if (written == 0)
                throw TlsError("TLS send: the server closed the session");
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    std::size_t ReadSome(char* buffer, std::size_t size) override {
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        return static_cast<std::size_t>(Drive("TLS receive", [&] { return SSL_read(ssl_.get(), buffer, chunk); }));
    }

private:
    // Repeats an OpenSSL call until it completes, sending what it produced and feeding it what it asks for.
    // Returns the call's positive result, or 0 once the peer's close_notify has arrived.
    template <typename Call> int Drive(const char* what, Call call) {
        try {
            for (;;) {
                ERR_clear_error();
                const int result = call();
                const int error = SSL_get_error(ssl_.get(), result);
                if (result > 0) {
                    SendPending();
                    return result;
                }
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (error != SSL_ERROR_WANT_READ)
                    Fail(what, ssl_.get());
                SendPending();
                ReceiveRecords();
            }
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    void SendPending() {
        char* data = nullptr;
        const long pending = BIO_get_mem_data(outgoing_, &data);
        if (pending <= 0)
            return;
        transport_->WriteAll(std::string_view(data, static_cast<std::size_t>(pending)));
        (void)BIO_reset(outgoing_);
    }

    void ReceiveRecords() {
        char buffer[16 * 1024];
        const std::size_t got = transport_->ReadSome(buffer, sizeof buffer);
        // Without close_notify the end of the connection may be a cut made by someone else (truncation attack).
        if (got == 0)
            throw TlsError("TLS: the connection ended without close_notify");
        if (BIO_write(incoming_, buffer, static_cast<int>(got)) != static_cast<int>(got))
            Fail("TLS receive", nullptr);
    }

    std::unique_ptr<ByteStream> transport_;
    std::shared_ptr<TlsSessionCache> sessions_;
    const std::string server_;
    SslContextPtr context_; // a connection's own, without sessions
    SslPtr ssl_;
    BIO* incoming_ = nullptr; // owned by ssl_
    BIO* outgoing_ = nullptr; // owned by ssl_
    bool broken_ = false;     // a record, a check or the transport failed
};

int RememberSession(SSL* ssl, SSL_SESSION* session) {
    return static_cast<OpenSslStream*>(SSL_get_app_data(ssl))->Remember(session) ? 1 : 0;
}

} // namespace

std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const std::string& host, std::uint16_t port,
                                     std::shared_ptr<TlsSessionCache> sessions) {
    return std::make_unique<OpenSslStream>(std::move(transport), host, port, std::move(sessions));
}
