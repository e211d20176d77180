// Proxy lines as sellers hand them out, pasted into the host field.

#include "web/ProxyLine.hpp"

#include <gtest/gtest.h>

namespace aurelo {
namespace {

// "kind host port user password", or the reason the line is refused.
std::string shown(const std::expected<ProxyLine, std::string>& parsed) {
    if (!parsed)
        return parsed.error();
    const char* kind = !parsed->kind                               ? "-"
                       : *parsed->kind == ProxyRoute::Kind::Socks5 ? "socks5"
                                                                   : "http";
    return std::string(kind) + " " + parsed->host + " " + parsed->port + " " + parsed->username +
           " " + parsed->password;
}

TEST(ProxyLineTest, ReadsEveryFormAndRefusesTheRest) {
    const std::string invalid(kInvalidProxyHost);
    const std::pair<std::string, std::string> cases[] = {
        {"proxy.example", "- proxy.example   "},
        {"\u3000 代理.例子\t", "- 代理.例子   "},
        {"2001:db8::1", "- 2001:db8::1   "},
        {"2001:db8::1:8080", "- 2001:db8::1:8080   "},
        {"[2001:db8::1]", "- [2001:db8::1]   "},
        {"203.0.113.7:1080", "- 203.0.113.7 1080  "},
        {"代理.例子:99999", "- 代理.例子 99999  "},
        {"203.0.113.7:1080:alice:s3cret", "- 203.0.113.7 1080 alice s3cret"},
        {"203.0.113.7：1080：alice：s3cret", "- 203.0.113.7 1080 alice s3cret"},
        {"203.0.113.7:1080:alice:pa:ss@", "- 203.0.113.7 1080 alice pa:ss@"},
        {"[2001:db8::1]:1080:alice:s3cret", "- 2001:db8::1 1080 alice s3cret"},
        {"alice:p@ss:1@203.0.113.7:1080", "- 203.0.113.7 1080 alice p@ss:1"},
        {"alice＠203.0.113.7:1080", "- 203.0.113.7 1080 alice "},
        {"socks5://alice:p%40ss%3A1@proxy.example:1080/", "socks5 proxy.example 1080 alice p@ss:1"},
        {"SOCKS5H://[2001:db8::1]:1080", "socks5 2001:db8::1 1080  "},
        {"http://a%20b:@proxy.example:3128", "http proxy.example 3128 a b "},
        {"https://proxy.example:443", std::string(kHTTPSProxyUnsupported)},
        {"socks4://proxy.example:1080", std::string(kProxySchemeUnsupported)},
        {"", invalid},
        {" \u3000", invalid},
        {std::string(10 * 1024, '1'), invalid},
        {"203.0.113.7:1080:alice:\xff", invalid},
        {"203.0.113.7:1080\nalice:s3cret", invalid},
        {"203.0.113.7:1080:al\x7fice:s3cret", invalid},
        {"proxy.example:", invalid},
        {"http://proxy.example", invalid},
        {"http://proxy.example:80/path", invalid},
        {"proxy.example:80a", invalid},
        {"exa mple.com:80", invalid},
        {":1080:alice:s3cret", invalid},
        {"203.0.113.7:1080:alice", invalid},
        {"203.0.113.7:1080::s3cret", invalid},
        {"[203.0.113.7]:1080", invalid},
        {"2001:db8::1:99999", invalid},
        {"socks5://alice:%zz@proxy.example:1080", invalid},
        {"socks5://alice:%0A@proxy.example:1080", invalid},
        // Two readings, or a login that may be the address (user:password:host:port).
        {"a:1:b:c@d.example:2", invalid},
        {"alice:1234:203.0.113.7:1080", invalid},
    };
    for (const auto& [pasted, expected] : cases)
        EXPECT_EQ(shown(ProxyLine::parse(pasted)), expected) << pasted.substr(0, 60);
}

} // namespace
} // namespace aurelo
