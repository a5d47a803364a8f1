// Finding a scheme's challenge among a proxy's "Proxy-Authenticate" values.
#include "update/proxy/proxy_challenge.h"

#include <gtest/gtest.h>

namespace {

// The cases hold that scheme names match without regard to case, that a scheme named inside a
// quoted parameter or as the start of a longer name such as "NTLMv2" does not count, and that
// blanks around the token are dropped.
TEST(ProxyChallenge, FindsTheSchemeAndItsToken) {
    const struct {
        std::vector<std::string> values;
        const char* scheme;
        const char* expected; // nullptr: not offered
    } cases[] = {
        {{"NTLM"}, "NTLM", ""},
        {{"ntlm TlRMTVNTUAACAAAA=="}, "NTLM", "TlRMTVNTUAACAAAA=="},
        {{"Basic realm=\"corp\"", "Negotiate YIIB"}, "Negotiate", "YIIB"},
        {{"Basic realm=\"a, NTLM b\", Negotiate"}, "Negotiate", ""},
        {{"Basic realm=\"corp\""}, "NTLM", nullptr},
        {{"NTLMv2 abc"}, "NTLM", nullptr},
        {{"  NTLM   abc  "}, "NTLM", "abc"},
        {{}, "NTLM", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = ChallengeFor(c.values, c.scheme);
        // value_or turns a wrong nullopt into the printable "(none)" instead of a failed
        // dereference.
        if (c.expected)
            EXPECT_EQ(found.value_or("(none)"), c.expected) << c.scheme << " in " << testing::PrintToString(c.values);
        else
            EXPECT_FALSE(found) << c.scheme << " in " << testing::PrintToString(c.values);
    }
}

} // namespace
