/*
 * Applies the installable-name check to the raw bytes of the name: ":" anywhere fails, and so does
 * any component made only of dots and spaces except ".".
 */
#include "update/install_name.h"

bool IsInstallableFileName(std::string_view fileName) {
    if (fileName.find(':') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = fileName.find_first_of("\\/", start);
        std::string_view component = fileName.substr(start, end == std::string_view::npos ? end : end - start);
        bool onlyDotsAndSpaces = !component.empty() && component.find_first_not_of(". ") == std::string_view::npos;
        // For example, "..", "..." and " " fail, while "." and an empty component pass.
        if (onlyDotsAndSpaces && component != ".")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}
