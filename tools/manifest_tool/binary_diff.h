#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One step of making the new file from the old one: `diffLength` bytes that are the old file's bytes from the
// current old position plus the next bytes of `diff` (bytewise, modulo 256), then `extraLength` bytes taken as
// they are from `extra`, then the old position moved by `seek`.
struct DiffStep {
    std::uint64_t diffLength = 0;
    std::uint64_t extraLength = 0;
    std::int64_t seek = 0;
};

struct BinaryDiff {
    std::vector<DiffStep> steps;
    std::string diff;  // every step's differences, in order; mostly zeros where code only moved
    std::string extra; // every step's new bytes, in order
};

// The largest old file the diff takes: its suffix array holds 32-bit positions, four bytes a byte of the old file.
inline constexpr std::uint64_t kMaxDiffInput = 1u << 30;

// A suffix-sort difference of `newFile` against `oldFile`: every position of the new file is matched against
// the longest equal run anywhere in the old file (found through the old file's suffix array), and neighbouring
// runs that agree with the same displacement in most bytes are joined into one step whose differences are
// mostly zeros, so that code moved by a release and its changed addresses cost little once compressed. No step
// reads outside the old file. Throws std::length_error for an input above kMaxDiffInput.
BinaryDiff DiffFiles(std::string_view oldFile, std::string_view newFile);
