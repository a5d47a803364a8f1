#include "tools/manifest_tool/release_names.h"
#include "update/text/locale_handle_posix.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <stdexcept>

// The C.UTF-8 locale knows the case pairs of every script, as the table Windows keeps for its file systems does.
std::u16string FoldCase(std::u16string_view name) {
    static const LocaleHandle utf8("C.UTF-8");
    if (!utf8.get())
        throw std::runtime_error("the C.UTF-8 locale is missing");
    std::u16string folded(name);
    for (char16_t& c : folded) {
        const wint_t upper = towupper_l(c, utf8.get());
        if (upper <= 0xFFFF && (c < 0xD800 || c > 0xDFFF))
            c = static_cast<char16_t>(upper);
    }
    return folded;
}
