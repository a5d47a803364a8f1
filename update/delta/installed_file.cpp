#include "update/delta/installed_file.h"

#include <system_error>

InstalledFile::InstalledFile(const std::string& path) : file_(OpenForReading(path)) {
    if (!file_.is_open())
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "cannot open " + path);
}

OldFileIdentity InstalledFile::Identity() {
    OldFileIdentity identity;
    Sha256 hash;
    std::string piece(1 << 20, '\0');
    file_.clear();
    file_.seekg(0);
    while (file_) {
        file_.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(file_.gcount());
        hash.Update(std::string_view(piece.data(), got));
        identity.size += got;
    }
    if (file_.bad())
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read the installed file");
    identity.sha256 = hash.Finish();
    return identity;
}

void InstalledFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(buffer, static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(file_.gcount()) != size)
        throw PatchError("the installed file is shorter than the patch needs");
}
