/*
 * Blocks come from plain malloc and go back through free.
 */
#include "tests/support/block_memory.h"

#include <cstdlib>

char* AllocateBlock(std::size_t bytes) {
    return static_cast<char*>(std::malloc(bytes));
}

void FreeBlock(char* block) {
    std::free(block);
}
