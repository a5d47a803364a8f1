#include "update/delta/installed_file.h"

#include <stdexcept>

FileIdentity InstalledFile::Identity(const std::atomic<bool>* stop) const {
    Sha256 hash;
    // In pieces, so that the hash is fed as the pages come in, and can be given up between them.
    for (std::size_t at = 0; at < bytes_.size(); at += 1 << 20) {
        if (stop && *stop)
            throw std::runtime_error("hashing given up");
        hash.Update(bytes_.substr(at, 1 << 20));
    }
    return {bytes_.size(), hash.Finish()};
}

std::string_view InstalledFile::BytesAt(std::uint64_t offset, std::size_t size) {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw PatchError("the installed file is shorter than the patch needs");
    return bytes_.substr(static_cast<std::size_t>(offset), size);
}
