#include "update/delta/installed_file.h"

std::ifstream OpenForReading(const std::string& path) {
    return std::ifstream(path, std::ios::binary);
}
