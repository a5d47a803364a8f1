#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/delta/patch_format.h"

// Patches written step by step, so that tests can make any patch, damaged ones included.
struct PatchStep {
    std::string diff;  // added to the old bytes at the old position
    std::string extra; // taken as it is
    std::int64_t seek = 0;
};

struct PatchBlock {
    std::vector<PatchStep> steps;
    // May change the three coded streams before they are joined.
    std::function<void(std::string& steps, std::string& diff, std::string& extra)> damage = {};
};

std::string DeflateForPatch(const std::string& bytes);
std::string EncodePatchSteps(const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>>& numbers);
std::string EncodePatch(const PatchHead& head, const std::vector<PatchBlock>& blocks);
// A patch of one block that takes every byte of `made` as extra bytes: valid for any old file.
std::string PatchMakingWholly(const std::string& old, const std::string& made);
