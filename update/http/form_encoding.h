#pragma once
#include <string>
#include <string_view>
#include <vector>

// One form field's name or value as it goes into an "application/x-www-form-urlencoded" body: space as "+",
// letters, digits and "*-._" as themselves, every other byte as "%" and two upper-case hexadecimal digits.
std::string EncodeFormComponent(std::string_view text);

// The form body: field i is names[i] "=" values[i], both encoded, the fields joined by "&" in list order. The
// number of names decides how many fields there are. Throws std::out_of_range when values has fewer entries.
std::string EncodeFormBody(const std::vector<std::string>& names, const std::vector<std::string>& values);
