// What the relay in front of an HTTP proxy costs: a download through a real Squid with a login,
// once straight (curl logs in to Squid itself) and once through the account's relay (curl talks
// to the relay without a login), as a CONNECT tunnel, as pages over HTTPS use it, and as a plain
// proxied request. Prints the median time of each and the ratio relay / straight.
//
//   build/default/bench/web/bench_proxy_relay [MEBIBYTES] [RUNS]

#include "support/LoopbackServer.hpp"
#include "support/MainLoopWait.hpp"
#include "support/SquidProxy.hpp"

#include "web/ProxyRelay.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace aurelo;
using namespace aurelo::test;
using Clock = std::chrono::steady_clock;

namespace {

// Runs curl to the end with the main loop turning (the relay and the server live on it).
double seconds(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    GError* error = nullptr;
    GSubprocess* curl = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!curl) {
        std::fprintf(stderr, "curl: %s\n", error->message);
        g_error_free(error);
        return -1;
    }
    bool done = false;
    g_subprocess_wait_async(
        curl, nullptr,
        +[](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    runMainLoopUntil([&] { return done; }, std::chrono::minutes(5));
    const bool ok = g_subprocess_get_if_exited(curl) && g_subprocess_get_exit_status(curl) == 0;
    g_object_unref(curl);
    if (!ok)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    const std::size_t mebibytes = argc > 1 ? std::stoul(argv[1]) : 64;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    LoopbackServer site;
    site.route("/big", ScriptedAnswer::text(200, std::string(mebibytes << 20, 'x'),
                                            "application/octet-stream"));
    SquidProxy squid({.hostNames = {"site.invalid"}, .username = "agent", .password = "s3cret"});
    auto relay =
        ProxyRelay::start(**proxyRoute("http", "127.0.0.1", squid.port(), "agent", "s3cret"));
    if (!relay) {
        std::fprintf(stderr, "%s\n", relay.error().c_str());
        return 1;
    }
    const std::string url = site.url("/big", "site.invalid");
    const std::string straight = "http://agent:s3cret@127.0.0.1:" + std::to_string(squid.port());
    std::printf("%zu MiB through Squid, median of %d runs\n", mebibytes, runs);
    for (const bool tunnel : {true, false}) {
        std::vector<double> direct, relayed;
        for (int run = 0; run < runs; ++run) {
            std::vector<std::string> curl = {"curl", "-s", "-o", "/dev/null", "--noproxy", ""};
            if (tunnel)
                curl.push_back("-p");
            auto viaSquid = curl;
            viaSquid.insert(viaSquid.end(), {"-x", straight, url});
            auto viaRelay = curl;
            viaRelay.insert(viaRelay.end(), {"-x", (*relay)->uri(), url});
            direct.push_back(seconds(viaSquid));
            relayed.push_back(seconds(viaRelay));
        }
        const double a = median(direct), b = median(relayed);
        std::printf("%-22s straight %.3f s (%.0f MiB/s)  relay %.3f s (%.0f MiB/s)  ratio %.2f\n",
                    tunnel ? "CONNECT tunnel" : "plain proxied request", a, double(mebibytes) / a,
                    b, double(mebibytes) / b, b / a);
    }
    return 0;
}
