#include "tools/manifest_tool/release_names.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <stdexcept>

namespace {

class Utf8Locale {
public:
    Utf8Locale() : handle_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (!handle_)
            throw std::runtime_error("the C.UTF-8 locale is missing");
    }
    ~Utf8Locale() { freelocale(handle_); }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    locale_t get() const { return handle_; }

private:
    locale_t handle_;
};

} // namespace

// The C.UTF-8 locale knows the case pairs of every script, as the table Windows keeps for its file systems does.
std::u16string FoldCase(std::u16string_view name) {
    static const Utf8Locale utf8;
    std::u16string folded(name);
    for (char16_t& c : folded) {
        const wint_t upper = towupper_l(c, utf8.get());
        if (upper <= 0xFFFF && (c < 0xD800 || c > 0xDFFF))
            c = static_cast<char16_t>(upper);
    }
    return folded;
}
