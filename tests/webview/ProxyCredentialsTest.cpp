// Proxies that want a login, with real pages: the account's user name and password get the page
// through SOCKS5 (user/password method) and HTTP, plain or through a CONNECT tunnel (Basic, after
// a 407); a wrong password fails the page with a reason the user can act on, and nothing reaches
// the page's server around the proxy.

#include "support/LoopbackProxy.hpp"
#include "support/WebViewTestSupport.hpp"

#include "web/ProxyRoute.hpp"

namespace aurelo::test {
namespace {

using namespace std::chrono_literals;
using ProxyCredentialsTest = WebViewTest;

constexpr const char* kUsername = "agent@shop:7";
// ASCII only: libsoup encodes Basic credentials in ISO-8859-1, SOCKS5 sends UTF-8 bytes.
constexpr const char* kPassword = "p:ss/w@rd%20#";
constexpr const char* kAuthenticationFailed = "代理认证失败，请检查代理用户名和密码";

TEST_F(ProxyCredentialsTest, TheLoginGetsThePageThroughAndAWrongOneFailsWithTheReason) {
    // Over HTTPS, as every platform is, an HTTP proxy is a CONNECT tunnel.
    const struct {
        LoopbackProxy::Kind kind;
        const char* password;
        bool https;
    } cases[] = {
        {LoopbackProxy::Kind::Socks5, kPassword, false},
        {LoopbackProxy::Kind::Socks5, "wrong", false},
        {LoopbackProxy::Kind::Http, kPassword, false},
        {LoopbackProxy::Kind::Http, "wrong", false},
        {LoopbackProxy::Kind::Http, kPassword, true},
        {LoopbackProxy::Kind::Http, "wrong", true},
    };
    LoopbackServer tlsServer{{.https = true, .folder = AURELO_WEB_FIXTURES}};
    int index = 0;
    for (const auto& c : cases) {
        const bool socks = c.kind == LoopbackProxy::Kind::Socks5;
        const bool rightLogin = c.password == std::string(kPassword);
        SCOPED_TRACE(std::string(socks ? "socks5" : "http") + (c.https ? " connect" : "") +
                     (rightLogin ? ", right login" : ", wrong password"));
        LoopbackProxy proxy(c.kind, 0, LoopbackProxy::Credentials{kUsername, kPassword});
        // A fresh session for each, so that no login is remembered between them.
        auto proxied = inputs("3" + std::to_string(++index) + "111111-1111-4111-8111-111111111111");
        proxied.proxyType = socks ? "socks5" : "http";
        proxied.proxyHost = "127.0.0.1";
        proxied.proxyPort = proxy.port();
        proxied.proxyUsername = kUsername;
        proxied.proxyPassword = c.password;
        // A name that resolves nowhere: the page can only load through the proxy.
        const std::string host = proxied.proxyType + "-login.invalid";
        LoopbackServer& pages = c.https ? tlsServer : server;
        proxied.pageURL = pages.url("/chat.html", host);
        if (c.https) {
            // The run's certificate is not for the invented name; the route is what is tested.
            const auto route = proxyRoute(proxied.proxyType, proxied.proxyHost, proxied.proxyPort,
                                          proxied.proxyUsername, proxied.proxyPassword);
            webkit_network_session_set_tls_errors_policy(
                stores->networkSession(proxied.sessionID, *route).get(),
                WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        }
        std::vector<PageHealth> health;
        proxied.onHealthChanged = [&health](const PageHealth& state) { health.push_back(state); };
        const std::size_t served = pages.requestCount("/chat.html");
        auto& page = open(proxied);

        if (rightLogin) {
            ASSERT_TRUE(waitForLoad(page)) << loads(page).lastFailure;
            EXPECT_EQ(evaluate(page, "document.title", nullptr), R"("Fixture chat")");
            // SOCKS5 sends the login unasked; an HTTP proxy asks for it with a 407 per
            // connection, and every request then reaches the page's host, never the proxy itself.
            if (socks) {
                EXPECT_EQ(proxy.refusedLogins(), 0);
            }
            ASSERT_FALSE(proxy.destinations().empty());
            for (const auto& destination : proxy.destinations())
                EXPECT_EQ(destination.host, host);
        } else {
            const auto failure = [&] {
                return std::ranges::find(health, PageHealthState::NetworkError, &PageHealth::state);
            };
            ASSERT_TRUE(runMainLoopUntil([&] { return failure() != health.end(); }, 15s));
            EXPECT_EQ(failure()->reason, kAuthenticationFailed);
            EXPECT_TRUE(waitForValue(page,
                                     std::string("document.body.innerText.includes('") +
                                         kAuthenticationFailed + "')",
                                     "true", nullptr));
            EXPECT_GT(proxy.refusedLogins(), 0);
            EXPECT_EQ(pages.requestCount("/chat.html"), served) << "went around the proxy";
        }
        destroy(page);
    }
}

TEST(ProxyRouteLoginTest, TheLoginIsEncodedIntoTheUriAndOnlyADigestOfThePasswordIdentifiesIt) {
    const auto route = *proxyRoute("socks5", "proxy.example", 1080, "a@b:c", "p@ss:/word");
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->uri(), "socks5://a%40b%3Ac:p%40ss%3A%2Fword@proxy.example:1080");
    EXPECT_EQ(route->identityText().find("word"), std::string::npos);
    EXPECT_NE(route->identityText(),
              (*proxyRoute("socks5", "proxy.example", 1080, "a@b:c", "other"))->identityText());
    // No user name: no login at all, whatever the password field holds.
    EXPECT_EQ((*proxyRoute("http", "10.0.0.1", 3128, "", "stray"))->uri(), "http://10.0.0.1:3128");
}

} // namespace
} // namespace aurelo::test
