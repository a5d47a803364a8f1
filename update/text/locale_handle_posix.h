#pragma once
#include <locale.h>

// A character-type locale of the C library, made by name without touching the process-wide locale and freed
// with the object. Null (get() returns 0) when this machine has no locale of that name.
class LocaleHandle {
public:
    explicit LocaleHandle(const char* name) : handle_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {}
    ~LocaleHandle() {
        if (handle_)
            freelocale(handle_);
    }
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
    locale_t get() const { return handle_; }

private:
    locale_t handle_;
};
