#pragma once
#include <cstddef>

// Memory for the download buffer's blocks, taken from the system so that a failure is a null pointer (never an
// abort), and, where the system allows, laid out so that filling a large block costs few page faults.
char* AllocateBlock(std::size_t bytes); // nullptr when the memory cannot be had
void FreeBlock(char* block);
