#pragma once
// Natively the ANSI code page is the codeset the environment's locale names; a test pins it for its scope.
// Windows builds run under scripts/wine-run, whose process code page is 936, and need no pinning.
#ifndef _WIN32
#include <cstdlib>
#include <optional>
#include <string>

class ScopedAnsiLocale {
public:
    explicit ScopedAnsiLocale(const char* locale) {
        if (const char* old = std::getenv("LC_ALL"))
            previous_ = old;
        setenv("LC_ALL", locale, 1);
    }
    ~ScopedAnsiLocale() {
        if (previous_)
            setenv("LC_ALL", previous_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    ScopedAnsiLocale(const ScopedAnsiLocale&) = delete;
    ScopedAnsiLocale& operator=(const ScopedAnsiLocale&) = delete;

private:
    std::optional<std::string> previous_;
};
#endif
