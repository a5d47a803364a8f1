#pragma once
// Owning handles for SSPI objects, shared by TLS (SChannel) and proxy sign-on (Negotiate, NTLM). (Windows only.)
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <memory>

// An SSPI credentials handle; it exists once Acquire has succeeded, and is freed with the object.
class SspiCredentials {
public:
    SspiCredentials() = default;
    ~SspiCredentials() {
        if (acquired_)
            ::FreeCredentialsHandle(&handle_);
    }
    SspiCredentials(const SspiCredentials&) = delete;
    SspiCredentials& operator=(const SspiCredentials&) = delete;

    // Acquires outbound credentials of `package` for the logged-on user, with the package's own `authData`
    // (nullptr for none). Returns the SSPI status; the handle is held only after SEC_E_OK.
    SECURITY_STATUS AcquireOutbound(const wchar_t* package, void* authData) {
        TimeStamp expiry;
        const SECURITY_STATUS status =
            ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(package), SECPKG_CRED_OUTBOUND, nullptr, authData,
                                        nullptr, nullptr, &handle_, &expiry);
        acquired_ = status == SEC_E_OK;
        return status;
    }
    bool acquired() const { return acquired_; }
    CredHandle* get() { return &handle_; }

private:
    CredHandle handle_{};
    bool acquired_ = false;
};

// An SSPI security context; it exists once the first InitializeSecurityContext call has made it.
class SecurityContext {
public:
    SecurityContext() = default;
    ~SecurityContext() {
        if (made_)
            ::DeleteSecurityContext(&handle_);
    }
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;
    CtxtHandle* get() { return &handle_; }
    bool made() const { return made_; }
    void SetMade() { made_ = true; }

private:
    CtxtHandle handle_{};
    bool made_ = false;
};

struct ContextBufferFree {
    void operator()(void* buffer) const { ::FreeContextBuffer(buffer); }
};
// A buffer SSPI allocated for us (ISC_REQ_ALLOCATE_MEMORY).
using ContextBuffer = std::unique_ptr<void, ContextBufferFree>;
