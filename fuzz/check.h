#pragma once
#include <cstdio>
#include <cstdlib>

// A property every input must keep. Aborting turns a broken one into a crash that libFuzzer saves and reports.
inline void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}
