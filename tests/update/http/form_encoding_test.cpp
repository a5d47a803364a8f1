/*
 * Checks form encoding. Letters, digits and `*-._` stay as they are and a space becomes `+`. Every
 * other byte, including `~`, NUL and bytes above 0x7F, becomes `%` with two uppercase hex digits.
 * Fields join as name=value pairs separated by `&`.
 */
#include "update/http/form_encoding.h"

#include <gtest/gtest.h>

TEST(EncodeFormComponent, EncodesByteByByte) {
    struct {
        std::string in, out;
    } cases[] = {
        {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E"},
        {"a b~*\xB0", "a+b%7E*%B0"},
        {"azAZ09*-._", "azAZ09*-._"},
        {"!\"#$%&'()+,/", "%21%22%23%24%25%26%27%28%29%2B%2C%2F"},
        {":;<=>?@[\\]^`{|}", "%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
        {std::string("\0\x1F\x7F\xFF", 4), "%00%1F%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeFormComponent(c.in), c.out) << "input: " << c.in;
}

TEST(EncodeFormBody, JoinsFieldsInOrder) {
    struct {
        std::vector<std::string> names, values;
        std::string body;
    } cases[] = {
        {{"mac"}, {"00-1A-2B-3C-4D-5E"}, "mac=00-1A-2B-3C-4D-5E"},
        {{"mac"}, {""}, "mac="},
        {{"a", "b"}, {"1", "2"}, "a=1&b=2"},
        {{"a b"}, {"x&y=z"}, "a+b=x%26y%3Dz"},
        {{}, {}, ""},
        {{"a"}, {"1", "ignored"}, "a=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeFormBody(c.names, c.values), c.body);
}

TEST(EncodeFormBody, RefusesNamesWithoutValues) {
    // Values beyond the names are ignored, but a name with no matching value throws
    // std::out_of_range.
    EXPECT_THROW(EncodeFormBody({"a", "b"}, {"1"}), std::out_of_range);
}
