/*
 * Maps a whole installed file read-only with mmap. The descriptor closes when the constructor
 * returns, which leaves the mapping valid, and Mapping's destructor unmaps it.
 */
#include "update/delta/installed_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <system_error>

#include "update/os/unique_fd_posix.h"

struct InstalledFile::Mapping {
    // MAP_FAILED marks no mapping, so the destructor skips an empty file or a failed map.
    void* view = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (view != MAP_FAILED)
            munmap(view, size);
    }
};

InstalledFile::InstalledFile(const std::string& path) : mapping_(std::make_unique<Mapping>()) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    // An empty file has nothing to map.
    if (status.st_size == 0)
        return;
    // mmap refuses a zero length; that case returned above with bytes_ left empty.
    mapping_->size = static_cast<std::size_t>(status.st_size);
    mapping_->view = mmap(nullptr, mapping_->size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapping_->view == MAP_FAILED)
        throw std::system_error(errno, std::generic_category(), "cannot map " + path);
    bytes_ = std::string_view(static_cast<const char*>(mapping_->view), mapping_->size);
}

InstalledFile::~InstalledFile() = default;
