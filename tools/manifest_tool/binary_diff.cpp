// The difference follows Percival's "Naive differences of executable code" (2003): exact matches found through a
// suffix array, then widened into approximate matches, because a release moves code and so changes the addresses
// inside it while most bytes stay the same at the same displacement.
#include "tools/manifest_tool/binary_diff.h"

#include <divsufsort.h>

#include <algorithm>
#include <stdexcept>

namespace {

using Bytes = std::string_view;

// How many more of a run's bytes must match at a new displacement than at the current one before the diff
// takes the new displacement: a few bytes of coincidence are not worth a step of their own.
constexpr std::int64_t kNewDisplacementMargin = 8;

// How many positions in a row the diff searches while the current displacement still explains the exact match.
// Each search costs the length of the match it finds, and in a long run (zeros, padding) every position finds a
// match as long as the rest of the run: searched one by one, a run of n bytes costs n * n. After this many the
// diff moves on to the end of the farthest match seen, which the current displacement mostly explains anyway: a run
// then costs at most this many searches, each no longer than the run, before the diff is past it.
constexpr std::int64_t kMaxSearchesInARow = 64;

struct Match {
    std::int64_t position = 0;
    std::int64_t length = 0;
};

std::int64_t CommonPrefix(Bytes a, Bytes b) {
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return static_cast<std::int64_t>(i);
}

class SuffixIndex {
public:
    explicit SuffixIndex(Bytes old) : old_(old), suffixes_(old.size()) {
        if (!old.empty() && divsufsort(reinterpret_cast<const sauchar_t*>(old.data()), suffixes_.data(),
                                       static_cast<saidx_t>(old.size())) != 0)
            throw std::runtime_error("the suffix sort of the old file failed");
    }

    // The longest prefix of `target` found anywhere in the old file. Among suffixes in sorted order, the ones
    // sharing the longest prefix with `target` stand next to where `target` would be inserted.
    Match Longest(Bytes target) const {
        const auto after = std::lower_bound(suffixes_.begin(), suffixes_.end(), target,
                                            [&](saidx_t suffix, Bytes t) { return old_.substr(suffix) < t; });
        const std::size_t insertion = static_cast<std::size_t>(after - suffixes_.begin());
        Match best;
        for (std::size_t candidate = insertion == 0 ? 0 : insertion - 1;
             candidate <= insertion && candidate < suffixes_.size(); ++candidate) {
            const std::int64_t length = CommonPrefix(old_.substr(suffixes_[candidate]), target);
            if (length > best.length)
                best = {suffixes_[candidate], length};
        }
        return best;
    }

private:
    Bytes old_;
    std::vector<saidx_t> suffixes_;
};

class Differ {
public:
    Differ(Bytes old, Bytes now) : old_(old), new_(now), index_(old) {}

    BinaryDiff Run() {
        const std::int64_t newSize = Size(new_);
        std::int64_t scan = 0;
        Match match;
        while (scan < newSize) {
            // Walk on until an exact match is found that the current displacement does not already explain.
            std::int64_t agreeing = 0; // bytes of the exact match that also agree at the current displacement
            std::int64_t counted = scan += match.length;
            for (std::int64_t searches = 1; scan < newSize; ++scan, ++searches) {
                match = index_.Longest(new_.substr(scan));
                for (; counted < scan + match.length; ++counted)
                    agreeing += AgreesAtLastOffset(counted);
                if ((match.length == agreeing && match.length != 0) || match.length > agreeing + kNewDisplacementMargin)
                    break;
                agreeing -= AgreesAtLastOffset(scan);
                if (searches >= kMaxSearchesInARow && counted > scan + 1) {
                    scan = counted - 1;
                    agreeing = 0;
                    searches = 0;
                }
            }
            if (match.length != agreeing || scan == newSize)
                EmitStepUpTo(scan, match);
        }
        return std::move(result_);
    }

private:
    static std::int64_t Size(Bytes bytes) { return static_cast<std::int64_t>(bytes.size()); }

    bool OldAgrees(std::int64_t oldPosition, std::int64_t newPosition) const {
        return oldPosition >= 0 && oldPosition < Size(old_) && old_[oldPosition] == new_[newPosition];
    }
    int AgreesAtLastOffset(std::int64_t newPosition) const {
        return OldAgrees(newPosition + lastOffset_, newPosition) ? 1 : 0;
    }

    // One step from the end of the last one to the exact match at `scan`: the last match widened forward and
    // this one widened backward while more than half of the bytes agree, the bytes between them taken as new.
    void EmitStepUpTo(std::int64_t scan, const Match& match) {
        std::int64_t forward = 0;
        for (std::int64_t i = 0, agreeing = 0, best = 0; lastScan_ + i < scan && lastPos_ + i < Size(old_);) {
            agreeing += OldAgrees(lastPos_ + i, lastScan_ + i);
            ++i;
            if (agreeing * 2 - i > best * 2 - forward) {
                best = agreeing;
                forward = i;
            }
        }
        std::int64_t backward = 0;
        if (scan < Size(new_)) {
            for (std::int64_t i = 1, agreeing = 0, best = 0; scan >= lastScan_ + i && match.position >= i; ++i) {
                agreeing += OldAgrees(match.position - i, scan - i);
                if (agreeing * 2 - i > best * 2 - backward) {
                    best = agreeing;
                    backward = i;
                }
            }
        }
        // Where the two widenings overlap, the boundary goes where the forward one agrees best against the other.
        if (lastScan_ + forward > scan - backward) {
            const std::int64_t overlap = (lastScan_ + forward) - (scan - backward);
            std::int64_t balance = 0, bestBalance = 0, keep = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                balance += OldAgrees(lastPos_ + forward - overlap + i, lastScan_ + forward - overlap + i);
                balance -= OldAgrees(match.position - backward + i, scan - backward + i);
                if (balance > bestBalance) {
                    bestBalance = balance;
                    keep = i + 1;
                }
            }
            forward += keep - overlap;
            backward -= keep;
        }

        for (std::int64_t i = 0; i < forward; ++i)
            result_.diff.push_back(static_cast<char>(new_[lastScan_ + i] - old_[lastPos_ + i]));
        const std::int64_t extraStart = lastScan_ + forward;
        const std::int64_t extraLength = (scan - backward) - extraStart;
        result_.extra.append(new_.substr(extraStart, extraLength));
        result_.steps.push_back({static_cast<std::uint64_t>(forward), static_cast<std::uint64_t>(extraLength),
                                 (match.position - backward) - (lastPos_ + forward)});

        lastScan_ = scan - backward;
        lastPos_ = match.position - backward;
        lastOffset_ = match.position - scan;
    }

    Bytes old_;
    Bytes new_;
    SuffixIndex index_;
    BinaryDiff result_;
    std::int64_t lastScan_ = 0;
    std::int64_t lastPos_ = 0;
    std::int64_t lastOffset_ = 0;
};

} // namespace

BinaryDiff DiffFiles(std::string_view oldFile, std::string_view newFile) {
    if (oldFile.size() > kMaxDiffInput || newFile.size() > kMaxDiffInput)
        throw std::length_error("a patch is made only between files of at most 1 GiB");
    return Differ(oldFile, newFile).Run();
}
