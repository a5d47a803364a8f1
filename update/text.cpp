/*
 * Trims bytes of value 32 or below from both ends, reading each byte as unsigned so that bytes
 * above 127 stay.
 */
#include "update/text.h"

std::string TrimControl(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}
