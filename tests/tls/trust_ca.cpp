// Makes a test CA trusted in the Wine prefix it runs in: adds the DER certificate named on the command line to the
// machine's ROOT store, after removing earlier certificates with the same subject (each test run makes a new CA).
// It writes through the registry store of that key: under Wine, changes made through the system store "ROOT"
// reported success but did not last once the prefix had synchronised its roots with the host's.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
struct KeyClose {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};

int Fail(const char* what) {
    std::fprintf(stderr, "tls_trust_ca: %s (error %lu)\n", what, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tls_trust_ca CA.der\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<BYTE> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (!certificate)
        return Fail("not a DER certificate");
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\SystemCertificates\\Root", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return Fail("cannot open the machine's ROOT key");
    const std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose> key(opened);
    const std::unique_ptr<void, StoreClose> store(CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key.get()));
    if (!store)
        return Fail("cannot open the machine's ROOT store");
    while (PCCERT_CONTEXT old = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                           &certificate->pCertInfo->Subject, nullptr))
        CertDeleteCertificateFromStore(old); // frees `old` too
    if (!CertAddCertificateContextToStore(store.get(), certificate.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        return Fail("adding the certificate failed");
    return 0;
}
