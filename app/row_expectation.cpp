/*
 * Bounds-checks the index both ways: a negative row, or one past the recorded rows, gets a fresh
 * expectation instead.
 */
#include "app/row_expectation.h"

ExpectedFile RowExpectation(const std::vector<ExpectedFile>& recorded, int index, bool buildHasKeys) {
    if (index >= 0 && static_cast<std::size_t>(index) < recorded.size())
        return recorded[static_cast<std::size_t>(index)];
    ExpectedFile unrecorded;
    unrecorded.refused = buildHasKeys;
    return unrecorded;
}
