// The strict UTF-8 decoding of the query answer and its conversion to the ANSI code page: every input decodes
// whole or not at all, and the conversion never fails on what the decoding let through.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/check.h"
#include "update/text/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The native ANSI code page is the locale's codeset; C.UTF-8 is on every Debian machine.
    setenv("LC_ALL", "C.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    const auto decoded = DecodeUtf8(utf8);
    if (decoded) {
        Require(decoded->size() <= size, "no more units than bytes");
        // Surrogates and unpaired halves come through the decoding; the code page conversions must take them.
        Utf16ToCodePage(*decoded, 936);
    }

    const std::string ansi = Utf8ToAnsi(utf8);
    const bool hasMark = utf8.starts_with("\xEF\xBB\xBF");
    const auto withoutMark = DecodeUtf8(hasMark ? utf8.substr(3) : utf8);
    Require(withoutMark || ansi.empty(), "an answer that does not decode converts to the empty text");
    if (withoutMark)
        Require(ansi.size() >= withoutMark->size(), "every decoded unit gives at least one byte");
    return 0;
}
