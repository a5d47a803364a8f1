#include "tests/support/block_memory.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {

// Filling fresh memory page by page is what a large download spends most of its time on; with transparent
// huge pages each fault brings in 2 MiB instead of 4 KiB.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

} // namespace

char* AllocateBlock(std::size_t bytes) {
    if (bytes < kHugePage)
        return static_cast<char*>(std::malloc(bytes));
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, bytes) != 0)
        return nullptr;
    madvise(block, bytes, MADV_HUGEPAGE); // only advice: the block works the same without it
    return static_cast<char*>(block);
}

void FreeBlock(char* block) {
    std::free(block);
}
