/*
 * Checks that TrimControl strips every byte up to and including space from both ends, keeping
 * inner blanks and bytes above 127.
 */
#include "update/text.h"

#include <gtest/gtest.h>

TEST(TrimControl, RemovesBytesUpToSpaceAtBothEnds) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n1.0.0.1 \x01", "1.0.0.1"},
        {"a b", "a b"},
        {std::string("\0x\0", 3), "x"},
        {"\xA1\xA1", "\xA1\xA1"}, // bytes above 127 are text, not blanks
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimControl(c.in), c.out) << "input: " << c.in;
}
