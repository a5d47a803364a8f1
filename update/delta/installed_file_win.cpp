#include "update/delta/installed_file.h"
#include "update/text/ansi_text.h"

#include <filesystem>

// A wide path, so that the ANSI name means what it means to the other file calls of the engine.
std::ifstream OpenForReading(const std::string& path) {
    return std::ifstream(std::filesystem::path(AnsiToWide(path)), std::ios::binary);
}
