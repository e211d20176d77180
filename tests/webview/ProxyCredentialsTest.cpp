// Proxies that want a login — a real Squid (Basic) and microsocks (SOCKS5 user/password) — with
// real pages: the account's user name and password get the page through, plain or through a
// CONNECT tunnel; a wrong password fails the page with a reason the user can act on; the login
// reaches the proxy and never a website, not even one that answers 407 itself. Every host name
// is invented and only the proxies resolve it, so nothing can load around them.

#include "support/MicrosocksProxy.hpp"
#include "support/SquidProxy.hpp"
#include "support/WebViewTestSupport.hpp"

#include "web/ProxyRoute.hpp"

#include <gmock/gmock.h>

namespace aurelo::test {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;

// No colon in the user name: Basic cannot carry one.
constexpr const char* kUsername = "agent@shop";
constexpr const char* kPassword = "p:ss/w@rd%20#";
// Proxies compare the bytes of a password, and take them as UTF-8: SOCKS5 has no character set,
// and Basic is sent in UTF-8 as browsers do. Every character of the second is also in
// ISO-8859-1, which Basic has been sent in too.
constexpr const char* kUnicodePassword = "пароль密码";
constexpr const char* kLatinPassword = "pässwörd";
constexpr const char* kAuthenticationFailed = "代理认证失败，请检查代理用户名和密码";

class ProxyCredentialsTest : public WebViewTest {
protected:
    // A fresh account each time, so that no login is remembered from another case.
    ChatWebViewInputs account(const char* proxyType, std::uint16_t proxyPort, const char* password,
                              const std::string& url) {
        auto proxied =
            inputs("3000000" + std::to_string(++m_accounts) + "-1111-4111-8111-111111111111");
        proxied.proxyType = proxyType;
        proxied.proxyHost = "127.0.0.1";
        proxied.proxyPort = proxyPort;
        proxied.proxyUsername = kUsername;
        proxied.proxyPassword = password;
        proxied.pageURL = url;
        // The run's certificate is not for the invented names; the route is what is tested.
        const auto route = proxyRoute(proxyType, proxied.proxyHost, proxyPort, kUsername, password);
        webkit_network_session_set_tls_errors_policy(
            stores->networkSession(proxied.sessionID, *route).get(),
            WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        proxied.onHealthChanged = [this](const PageHealth& state) { health.push_back(state); };
        return proxied;
    }

    std::vector<PageHealth> health;

private:
    int m_accounts = 0;
};

// "GET /app.js (chat.invalid:443)" for every request that carried a proxy login.
std::vector<std::string> proxyLoginsSent(const LoopbackServer& website) {
    std::vector<std::string> sent;
    for (const auto& request : website.requests())
        if (!request.header("proxy-authorization").empty())
            sent.push_back(request.method + " " + request.path + " (" + request.header("host") +
                           ")");
    return sent;
}

TEST_F(ProxyCredentialsTest, TheLoginGetsThePageThroughAndAWrongOneFailsWithTheReason) {
    // Over HTTPS, as every platform is, an HTTP proxy is a CONNECT tunnel.
    const struct {
        const char* type;
        bool https;
        const char* password;
        bool right;
    } cases[] = {
        {"socks5", false, kUnicodePassword, true}, {"socks5", false, "wrong", false},
        {"http", false, kPassword, true},          {"http", false, "wrong", false},
        {"http", true, kPassword, true},           {"http", true, "wrong", false},
    };
    const std::string host = "login.invalid";
    MicrosocksProxy socks(
        {.hostNames = {host}, .username = kUsername, .password = kUnicodePassword});
    SquidProxy squid({.hostNames = {host}, .username = kUsername, .password = kPassword});
    LoopbackServer tlsServer{{.https = true, .folder = AURELO_WEB_FIXTURES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.https ? " connect" : "") +
                     (c.right ? ", right login" : ", wrong password"));
        LoopbackServer& pages = c.https ? tlsServer : server;
        const std::size_t served = pages.requestCount("/chat.html");
        health.clear();
        auto& page =
            open(account(c.type, c.type == std::string("socks5") ? socks.port() : squid.port(),
                         c.password, pages.url("/chat.html", host)));
        if (c.right) {
            ASSERT_TRUE(waitForLoad(page)) << loads(page).lastFailure;
            EXPECT_EQ(evaluate(page, "document.title", nullptr), R"("Fixture chat")");
            // The name, never an address looked up here; and nothing else of the account's.
            if (c.type == std::string("socks5")) {
                EXPECT_THAT(socks.destinations(),
                            AllOf(Not(IsEmpty()), Each(host + ":" + std::to_string(pages.port()))));
            }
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
            EXPECT_EQ(pages.requestCount("/chat.html"), served) << "a wrong login got through";
        }
        destroy(page);
    }
}

// A page, its style sheet and script, what the script fetches and an XHR, all from `website`;
// from `thirdParty` an image and a fetch across origins.
void serveApp(LoopbackServer& website, const std::string& thirdParty) {
    website.addHeader("Access-Control-Allow-Origin", "*");
    website.route("/app.html", ScriptedAnswer::text(200,
                                                    "<!DOCTYPE html><title>Proxied app</title>"
                                                    "<link rel='stylesheet' href='/app.css'>"
                                                    "<script src='/app.js'></script>"
                                                    "<img id='third' src='" +
                                                        thirdParty + "/dot.svg'>",
                                                    "text/html"));
    website.route("/app.css",
                  ScriptedAnswer::text(200, "body { color: rgb(1, 2, 3) }", "text/css"));
    website.route("/app.js",
                  ScriptedAnswer::text(
                      200,
                      "window.results = {};"
                      "const note = (name, promise) => promise.then("
                      "  value => results[name] = value, error => results[name] = `${error}`);"
                      "note('fetch', fetch('/data.json').then(r => r.json()).then(j => j.ok));"
                      "note('cors', fetch('" +
                          thirdParty +
                          "/data.json').then(r => r.json()).then(j => j.ok));"
                          "note('xhr', new Promise((resolve, reject) => {"
                          "  const xhr = new XMLHttpRequest(); xhr.open('GET', '/xhr.txt');"
                          "  xhr.onload = () => resolve(xhr.responseText);"
                          "  xhr.onerror = () => reject('failed'); xhr.send(); }));",
                      "text/javascript"));
    website.route("/data.json", ScriptedAnswer::json(200, {{"ok", true}}));
    website.route("/xhr.txt", ScriptedAnswer::text(200, "ok", "text/plain"));
    website.route(
        "/dot.svg",
        ScriptedAnswer::text(200, "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>",
                             "image/svg+xml"));
}

TEST_F(ProxyCredentialsTest, OnlyTheProxyGetsTheLoginForEveryPageAndAllTheyLoadFromTwoWebsites) {
    // WebKit upgrades an HTTPS page's plain-HTTP image to HTTPS and blocks its plain-HTTP
    // scripts and fetches, so the plain-HTTP website is the account's second page. Each page's
    // third party is reached by another name: "api.invalid" is the HTTPS website again.
    LoopbackServer tls{{.https = true}};
    LoopbackServer plain;
    const std::string tlsPort = std::to_string(tls.port());
    serveApp(tls, "https://api.invalid:" + tlsPort);
    serveApp(plain, "https://chat.invalid:" + tlsPort);
    const std::string everything = "({page: location.protocol, fetch: results.fetch,"
                                   " cors: results.cors, xhr: results.xhr,"
                                   " css: getComputedStyle(document.body).color,"
                                   " image: document.getElementById('third').naturalWidth})";
    const auto loaded = [](const char* protocol) {
        return std::string(R"({"page":")") + protocol +
               R"json(","fetch":true,"cors":true,"xhr":"ok","css":"rgb(1, 2, 3)","image":4})json";
    };

    for (const char* password : {kUnicodePassword, kLatinPassword}) {
        SCOPED_TRACE(password);
        SquidProxy squid({.hostNames = {"chat.invalid", "api.invalid", "news.invalid"},
                          .username = kUsername,
                          .password = password});
        tls.clearRequests();
        plain.clearRequests();
        auto& page =
            open(account("http", squid.port(), password, tls.url("/app.html", "chat.invalid")));
        EXPECT_TRUE(waitForValue(page, everything, loaded("https:"), nullptr))
            << evaluate(page, everything, nullptr).value_or("no page");
        webkit_web_view_load_uri(page.webView(), plain.url("/app.html", "news.invalid").c_str());
        EXPECT_TRUE(waitForValue(page, everything, loaded("http:"), nullptr))
            << evaluate(page, everything, nullptr).value_or("no page");

        EXPECT_THAT(proxyLoginsSent(tls), IsEmpty());
        EXPECT_THAT(proxyLoginsSent(plain), IsEmpty());
        destroy(page);
        squid.stop(); // for the tunnels, which Squid logs when they close
        std::vector<std::string> carried;
        for (const auto& request : squid.requests()) {
            if (request.status == 407)
                continue;
            EXPECT_EQ(request.user, kUsername) << request.method << " " << request.url;
            carried.push_back(request.method + " " + request.url);
        }
        EXPECT_THAT(carried, IsSupersetOf({"CONNECT chat.invalid:" + tlsPort,
                                           "CONNECT api.invalid:" + tlsPort,
                                           "GET " + plain.url("/app.html", "news.invalid")}));
    }
}

TEST_F(ProxyCredentialsTest, AWebsiteThatAnswers407IsNotTakenForTheProxyAndGetsNoLogin) {
    // Inside a CONNECT tunnel or through SOCKS5, a 407 can only be the website's own.
    LoopbackServer site{{.https = true}};
    site.route("/chat.html",
               ScriptedAnswer{.status = 407,
                              .body = "<title>The website's own 407</title>",
                              .contentType = "text/html",
                              .headers = {{"Proxy-Authenticate", "Basic realm=\"x\""}}});
    const std::string host = "walled.invalid";
    SquidProxy squid({.hostNames = {host}, .username = kUsername, .password = kPassword});
    MicrosocksProxy socks({.hostNames = {host}, .username = kUsername, .password = kPassword});
    for (const auto& [type, port] : {std::pair{"http", squid.port()}, {"socks5", socks.port()}}) {
        SCOPED_TRACE(type);
        site.clearRequests();
        health.clear();
        auto& page = open(account(type, port, kPassword, site.url("/chat.html", host)));
        ASSERT_TRUE(waitForLoad(page));
        EXPECT_GT(site.requestCount("/chat.html"), 0u);
        std::vector<std::string> reasons;
        std::ranges::transform(health, std::back_inserter(reasons), &PageHealth::reason);
        EXPECT_THAT(reasons, Not(Contains(kAuthenticationFailed)));
        EXPECT_THAT(proxyLoginsSent(site), IsEmpty());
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
