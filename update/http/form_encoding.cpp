/*
 * Turns form fields into an application/x-www-form-urlencoded body: EncodeFormComponent escapes
 * one name or value byte by byte, and EncodeFormBody pairs each name with its value and joins the
 * pairs.
 */
#include "update/http/form_encoding.h"

#include <stdexcept>

namespace {

bool IsSentAsItself(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::string EncodeFormComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            encoded += '+';
        } else if (IsSentAsItself(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            // High nibble first: byte 0x2F gives "%", "2", "F".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string EncodeFormBody(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    // Checked before the loop, so a short value list throws before anything is built; values
    // beyond names.size() are ignored.
    if (values.size() < names.size())
        throw std::out_of_range("form field without a value");
    std::string body;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            body += '&';
        body += EncodeFormComponent(names[i]);
        body += '=';
        body += EncodeFormComponent(values[i]);
    }
    return body;
}
