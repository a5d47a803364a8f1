#pragma once
#include <string>
#include <string_view>

// Removes every leading and trailing byte of value 32 or below.
std::string TrimControl(std::string_view text);
