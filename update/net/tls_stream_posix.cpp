#include "update/net/tls_stream.h"

#include "update/trust/openssl_handles.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>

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

// OpenSSL works on two memory buffers; this class carries their records over the transport, so that every wait
// is the transport's own (with its time-out and dispatching).
class OpenSslStream final : public ByteStream {
public:
    OpenSslStream(std::unique_ptr<ByteStream> transport, const std::string& host) : transport_(std::move(transport)) {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        if (!context_)
            Fail("TLS set-up", nullptr);
        SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
        // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
        if (SSL_CTX_set_default_verify_paths(context_.get()) != 1)
            Fail("TLS trust store", nullptr);
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);

        ssl_.reset(SSL_new(context_.get()));
        if (!ssl_)
            Fail("TLS set-up", nullptr);
        BioPtr incoming(BIO_new(BIO_s_mem()));
        BioPtr outgoing(BIO_new(BIO_s_mem()));
        if (!incoming || !outgoing)
            Fail("TLS set-up", nullptr);
        incoming_ = incoming.get();
        outgoing_ = outgoing.get();
        SSL_set_bio(ssl_.get(), incoming.release(), outgoing.release());
        if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1 || SSL_set1_host(ssl_.get(), host.c_str()) != 1)
            Fail("TLS server name", nullptr);
        SSL_set_connect_state(ssl_.get());

        if (Drive("TLS handshake", [this] { return SSL_do_handshake(ssl_.get()); }) == 0)
            throw TlsError("TLS handshake: the server closed the session");
    }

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
    SslContextPtr context_;
    SslPtr ssl_;
    BIO* incoming_ = nullptr; // owned by ssl_
    BIO* outgoing_ = nullptr; // owned by ssl_
};

} // namespace

std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const std::string& host) {
    return std::make_unique<OpenSslStream>(std::move(transport), host);
}
