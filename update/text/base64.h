#pragma once
#include <optional>
#include <string>
#include <string_view>

// Base64 of the standard alphabet, padded to a multiple of four characters. Decoding is strict: any other
// character, whitespace included, missing or misplaced padding, or padding bits that are not zero give nothing,
// so that one value has exactly one spelling.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);
