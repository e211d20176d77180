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

struct Case {
    const char* name;
    LoopbackProxy::Kind kind;
    const char* type;
    const char* password;
    bool loads;
    const char* sessionID;
    // Over HTTPS, as every platform is: through an HTTP proxy that is a CONNECT tunnel.
    bool https = false;
};

TEST_F(ProxyCredentialsTest, TheLoginGetsThePageThroughAndAWrongOneFailsWithTheReason) {
    const Case cases[] = {
        {"socks5, right login", LoopbackProxy::Kind::Socks5, "socks5", kPassword, true,
         "31111111-1111-4111-8111-111111111111"},
        {"socks5, wrong password", LoopbackProxy::Kind::Socks5, "socks5", "wrong", false,
         "32222222-2222-4222-8222-222222222222"},
        {"http, right login", LoopbackProxy::Kind::Http, "http", kPassword, true,
         "33333333-3333-4333-8333-333333333333"},
        {"http, wrong password", LoopbackProxy::Kind::Http, "http", "wrong", false,
         "34444444-4444-4444-8444-444444444444"},
        {"http connect, right login", LoopbackProxy::Kind::Http, "http", kPassword, true,
         "35555555-5555-4555-8555-555555555555", true},
        {"http connect, wrong password", LoopbackProxy::Kind::Http, "http", "wrong", false,
         "36666666-6666-4666-8666-666666666666", true},
    };
    LoopbackServer tlsServer{{.https = true, .folder = AURELO_WEB_FIXTURES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackProxy proxy(c.kind, 0, LoopbackProxy::Credentials{kUsername, kPassword});
        const std::string host = std::string(c.type) + "-login.invalid";
        auto proxied = inputs(c.sessionID);
        proxied.proxyType = c.type;
        proxied.proxyHost = "127.0.0.1";
        proxied.proxyPort = proxy.port();
        proxied.proxyUsername = kUsername;
        proxied.proxyPassword = c.password;
        // A name that resolves nowhere: the page can only load through the proxy.
        LoopbackServer& pages = c.https ? tlsServer : server;
        proxied.pageURL = pages.url("/chat.html", host);
        if (c.https) {
            // The run's certificate is not for the invented name; the route is what is tested.
            const auto route = proxyRoute(proxied.proxyType, proxied.proxyHost, proxied.proxyPort,
                                          proxied.proxyUsername, proxied.proxyPassword);
            webkit_network_session_set_tls_errors_policy(
                stores->networkSession(c.sessionID, route).get(), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        }
        std::vector<PageHealth> health;
        proxied.onHealthChanged = [&health](const PageHealth& state) { health.push_back(state); };
        const std::size_t served = pages.requestCount("/chat.html");
        auto& page = open(proxied);

        if (c.loads) {
            ASSERT_TRUE(waitForLoad(page)) << loads(page).lastFailure;
            EXPECT_EQ(evaluate(page, "document.title", nullptr), R"("Fixture chat")");
            // SOCKS5 sends the login unasked; an HTTP proxy asks for it with a 407 per
            // connection, and every request then reaches the page's host, never the proxy itself.
            if (c.kind == LoopbackProxy::Kind::Socks5) {
                EXPECT_EQ(proxy.refusedLogins(), 0);
            }
            ASSERT_FALSE(proxy.destinations().empty());
            for (const auto& destination : proxy.destinations())
                EXPECT_EQ(destination.host, host);
        } else {
            ASSERT_TRUE(runMainLoopUntil(
                [&] {
                    return std::ranges::any_of(health, [](const PageHealth& h) {
                        return h.state == PageHealthState::NetworkError;
                    });
                },
                15s));
            const auto failed =
                *std::ranges::find(health, PageHealthState::NetworkError, &PageHealth::state);
            EXPECT_EQ(failed.reason, kAuthenticationFailed);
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
    const auto route = proxyRoute("socks5", "proxy.example", 1080, "a@b:c", "p@ss:/word");
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->uri(), "socks5://a%40b%3Ac:p%40ss%3A%2Fword@proxy.example:1080");
    const std::string identity = route->identityText();
    EXPECT_EQ(identity.find("word"), std::string::npos);
    EXPECT_NE(identity,
              proxyRoute("socks5", "proxy.example", 1080, "a@b:c", "other")->identityText());
    // GIO reads the login back exactly as it was typed.
    GUri* parsed = g_uri_parse(route->uri().c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr);
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(g_uri_get_user(parsed), "a@b:c");
    EXPECT_STREQ(g_uri_get_password(parsed), "p@ss:/word");
    g_uri_unref(parsed);

    // No user name: no login at all, whatever the password field holds.
    EXPECT_EQ(proxyRoute("http", "10.0.0.1", 3128, "", "stray")->uri(), "http://10.0.0.1:3128");
}

} // namespace
} // namespace aurelo::test
