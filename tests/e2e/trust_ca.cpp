// Adds a test CA certificate (PEM file) to the machine's trusted root store of this Wine prefix, so that the
// updater's https downloads from the test service pass the ordinary chain check. Adding it again replaces it.
//
//   trust_ca.exe CA.pem      exit code 0 when the certificate is in the store
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Store {
public:
    explicit Store(HCERTSTORE h) : h_(h) {}
    ~Store() {
        if (h_)
            CertCloseStore(h_, 0);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    HCERTSTORE get() const { return h_; }

private:
    HCERTSTORE h_;
};

std::vector<BYTE> PemToDer(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_ca CA.pem\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<BYTE> der = PemToDer(pem);
    if (der.empty()) {
        std::fprintf(stderr, "trust_ca: no PEM certificate in the file\n");
        return 1;
    }
    Store root(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
    if (!root.get()) {
        std::fprintf(stderr, "trust_ca: cannot open the ROOT store (%lu)\n", GetLastError());
        return 1;
    }
    if (!CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "trust_ca: cannot add the certificate (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
