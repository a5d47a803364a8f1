#pragma once
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>
#include <string>

// BCrypt reports NTSTATUS codes; they reach no user, only tests and debugging.
[[noreturn]] inline void ThrowBcrypt(const char* call, NTSTATUS status) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string(call) + " failed: " + code);
}

struct BcryptAlgorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit BcryptAlgorithm(LPCWSTR id) {
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0);
        if (status != 0)
            ThrowBcrypt("BCryptOpenAlgorithmProvider", status);
    }
    BcryptAlgorithm(const BcryptAlgorithm&) = delete;
    BcryptAlgorithm& operator=(const BcryptAlgorithm&) = delete;
    ~BcryptAlgorithm() { BCryptCloseAlgorithmProvider(handle, 0); }
};

// A key of BCryptImportKeyPair and a hash of BCryptCreateHash: made by the call into `handle`, destroyed with the
// object.
template <class Handle, NTSTATUS(WINAPI* Destroy)(Handle)> struct BcryptObject {
    Handle handle = nullptr;
    BcryptObject() = default;
    BcryptObject(const BcryptObject&) = delete;
    BcryptObject& operator=(const BcryptObject&) = delete;
    ~BcryptObject() {
        if (handle)
            Destroy(handle);
    }
};
using BcryptKey = BcryptObject<BCRYPT_KEY_HANDLE, BCryptDestroyKey>;
using BcryptHash = BcryptObject<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;
