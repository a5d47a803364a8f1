// Windows' proxy and bypass lists, read the way Windows reads them, for http and https URLs.
#include "update/proxy/proxy_list.h"

#include <gtest/gtest.h>

namespace {

// Every URL in these tables is well formed, so the optional is dereferenced without a check.
Url At(const char* text) {
    return *ParseUrl(text);
}

// The routes in order, separated by blanks; "direct" for none.
std::string Describe(const std::vector<ProxyRoute>& routes) {
    // An empty route is a direct hop and prints "DIRECT", while an empty list prints "direct", so
    // the two stay apart: "a:3128 b:3128;DIRECT" gives "a:3128 b:3128 DIRECT", "" gives "direct".
    std::string text;
    for (const auto& route : routes)
        text += (text.empty() ? "" : " ") + (route ? route->host + ":" + std::to_string(route->port) : "DIRECT");
    return text.empty() ? "direct" : text;
}

// The cases hold that an unscoped entry serves both schemes, the port defaults to 80, an entry for
// the URL's scheme wins, unscoped entries are used only when no entry names that scheme, blanks
// and semicolons both separate entries, and entries for other schemes are ignored.
TEST(ProxyList, PicksTheEntriesForTheSchemeInOrder) {
    const struct {
        const char* list;
        const char* url;
        const char* expected;
    } cases[] = {
        {"127.0.0.1:8899", "http://files.example/a", "127.0.0.1:8899"},
        {"127.0.0.1:8899", "https://files.example/a", "127.0.0.1:8899"},
        {"proxy.corp", "http://files.example/", "proxy.corp:80"},
        {"http://proxy.corp:3128/", "http://files.example/", "proxy.corp:3128"},
        {"http=web:8080;https=secure:8443", "http://files.example/", "web:8080"},
        {"http=web:8080;https=secure:8443", "https://files.example/", "secure:8443"},
        {"HTTPS=secure:8443 ftp=files:21", "https://x/", "secure:8443"},
        {"http=web:8080", "https://files.example/", "direct"},
        {"https=secure:8443;fallback:3128", "http://files.example/", "fallback:3128"},
        {"fallback:3128;https=secure:8443", "https://files.example/", "secure:8443"},
        // Offices list more than one proxy so that one being down does not stop everyone.
        {"a:3128;b:3128", "http://files.example/", "a:3128 b:3128"},
        {"a:3128 b:3128;DIRECT", "https://files.example/", "a:3128 b:3128 DIRECT"},
        {"http=a:81;fallback:3128;http=b:82", "http://files.example/", "a:81 b:82"},
        {"direct;http=a:81", "http://files.example/", "a:81"},
        {"socks=socks.corp:1080", "http://files.example/", "direct"},
        {"[::1]:8080", "http://files.example/", "::1:8080"},
        {"", "http://files.example/", "direct"},
        {" ; ;", "http://files.example/", "direct"},
        // Entries that cannot be a proxy are skipped, not half-used.
        {"proxy.corp:0;next:81", "http://x/", "next:81"},
        {"proxy.corp:65536", "http://x/", "direct"},
        {"proxy.corp:80x", "http://x/", "direct"},
        {"https://tls.proxy:443", "http://x/", "direct"},
        {"first second:81", "http://x/", "first:80 second:81"},
        {"bad\x01host:80", "http://x/", "direct"},
        {"user@proxy:80", "http://x/", "direct"},
    };
    // Worked: "http=a:81;fallback:3128;http=b:82" for an http URL keeps both http entries in list
    // order and drops the unscoped one, giving "a:81 b:82"; "[::1]:8080" loses its brackets in the
    // printed host.
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ProxyFromList(c.list, At(c.url))), c.expected) << c.list << " for " << c.url;
}

// The cases hold that host names match without regard to case, "<local>" takes hosts without a dot
// but not dotted addresses, a leading "*." needs a label before the suffix, a port or scheme in an
// entry must equal the URL's, and semicolons, commas and blanks all separate entries.
TEST(ProxyList, BypassListSendsMatchingHostsDirect) {
    const struct {
        const char* bypass;
        const char* url;
        bool direct;
    } cases[] = {
        {"files.example.test;<local>", "http://files.example.test/a", true},
        {"files.example.test;<local>", "http://FILES.Example.Test/a", true},
        {"files.example.test;<local>", "http://intranet/a", true},
        {"files.example.test;<local>", "http://other.example.test/a", false},
        {"files.example.test", "http://intranet/", false},
        {"<local>", "http://10.0.0.1/", false},
        {"*.example.test", "https://a.b.example.test/", true},
        {"*.example.test", "https://example.test/", false},
        {"10.*", "http://10.1.2.3:8080/", true},
        {"10.*", "http://110.1.2.3/", false},
        {"files.example.test:8080", "http://files.example.test:8080/", true},
        {"files.example.test:8080", "http://files.example.test/", false},
        {"https://files.example.test", "https://files.example.test/", true},
        {"https://files.example.test", "http://files.example.test/", false},
        {"a.test, b.test c.test", "http://c.test/", true},
        {"", "http://files.example.test/", false},
        {"*", "http://anything.test/", true},
        {"<-loopback>", "http://127.0.0.1/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BypassesProxy(c.bypass, At(c.url)), c.direct) << c.bypass << " for " << c.url;
}

// Accepted: "localhost" in any case with one trailing dot, 127.x.x.x in forms of one to four parts
// with hex or octal parts, and ::1 or the IPv4-mapped form of a 127.x.x.x address, with or without
// brackets.
TEST(ProxyList, LoopbackHostsHoweverSpelled) {
    // Every spelling the resolver turns into a loopback address; sent to the proxy, each would reach the proxy's
    // own machine instead of ours.
    for (const char* host : {"localhost",
                             "LocalHost",
                             "localhost.",
                             "127.0.0.1",
                             "127.1.2.3",
                             "127.1",
                             "127.0.1",
                             "127.0.0",
                             "0x7f.1",
                             "0177.0.0.1",
                             "2130706433",
                             "0x7f000001",
                             "::1",
                             "[::1]",
                             "0:0:0:0:0:0:0:1",
                             "0000:0000:0000:0000:0000:0000:0000:0001",
                             "::0:1",
                             "::ffff:127.0.0.1",
                             "::FFFF:127.1.2.3",
                             "::ffff:7f00:1",
                             "[::ffff:127.0.0.1]",
                             "0:0:0:0:0:ffff:127.0.0.1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"127.0.0.1.example",
                             "127..0.1",
                             "128.0.0.1",
                             "localhost.example",
                             "localhost..",
                             "127.0.0.256",
                             "127.16777216",
                             "127.0.0.1.",
                             "0x80.0.0.1",
                             "08.0.0.1",
                             "2147483648",
                             "0:0:0:0:0:0:0:2",
                             "::2",
                             "::1:0",
                             "1::1",
                             "::ffff:128.0.0.1",
                             "::127.0.0.1",
                             "::ffff:127.0.0.1.5",
                             ":::1",
                             "::1::",
                             "0:0:0:0:0:0:0:0:1",
                             "0:0:0:0:0:0:0:1:",
                             "00000::1",
                             "[::1",
                             "",
                             "1.2.3.4.5",
                             "fe80::1"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
    // "<-loopback>" counts as a whole entry, in any case and with blanks around it; joined to more
    // text, as in "<-loopback>.test", it does not.
    EXPECT_TRUE(ProxiesLoopback("files.test; <-Loopback>"));
    EXPECT_FALSE(ProxiesLoopback("<local>;<-loopback>.test"));
}

} // namespace
