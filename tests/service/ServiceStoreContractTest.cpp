// One contract for both stores of the service: every case runs against a SQLite file and against
// a database on a private PostgreSQL server, so that an instance behaves the same whichever the
// operator chose, and two stores opened on one database (two instances) see each other's writes.

#include "PostgresCluster.hpp"

#include "service/ServiceDatabase.hpp"
#include "support/MainLoopWait.hpp"
#include "support/TestDirectory.hpp"

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <mutex>
#include <thread>

namespace aurelo::service::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'800'000'000;

PostgresCluster& cluster() {
    static PostgresCluster shared;
    return shared;
}

class StoreContract : public ::testing::TestWithParam<DatabaseLocation::Kind> {
protected:
    void SetUp() override {
        m_location = freshLocation();
        m_store = openStore();
        ASSERT_TRUE(m_store);
    }
    bool postgres() const { return GetParam() == DatabaseLocation::Kind::postgresql; }

    // An empty database (a new PostgreSQL database, or a SQLite file not yet made).
    DatabaseLocation freshLocation() {
        m_name = "contract_" + std::to_string(++s_databases);
        if (!postgres())
            return {GetParam(), (m_folder.path() / (m_name + ".sqlite3")).string()};
        EXPECT_TRUE(cluster().ready()) << cluster().failure();
        EXPECT_TRUE(cluster().recreateDatabase(m_name));
        return {GetParam(), cluster().uri(m_name)};
    }
    std::unique_ptr<ServiceDatabase> openStore() {
        auto opened = ServiceDatabase::open(m_location);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        return opened ? std::move(*opened) : nullptr;
    }

    // SQL on the database behind the store's back, as a newer program or an operator would.
    void rawExecute(const std::string& sql) {
        if (postgres()) {
            std::string error;
            ASSERT_TRUE(cluster().execute(m_name, sql, &error)) << error;
            return;
        }
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(m_location.target.c_str(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(handle);
        sqlite3_close(handle);
    }
    void setStoredVersion(int version) {
        rawExecute(postgres() ? "UPDATE schema_version SET version = " + std::to_string(version)
                              : "PRAGMA user_version = " + std::to_string(version));
    }

    ServiceDatabase& store() { return *m_store; }
    std::int64_t user(const std::string& name) {
        auto id = store().addUser(name, "scrypt$hash-of-" + name, kNow);
        EXPECT_TRUE(id) << (id ? "" : id.error().message);
        return id.value_or(0);
    }

    aurelo::test::TestDirectory m_folder;
    std::string m_name; // of the last fresh database
    DatabaseLocation m_location;
    std::unique_ptr<ServiceDatabase> m_store;
    static inline int s_databases = 0;
};

TEST_P(StoreContract, UsersKeepAnyNameExactlyAndRefuseDuplicates) {
    // Names arrive from an administrator's shell: quotes, SQL, CJK and emoji must come back as
    // they went in, and never be read as part of a statement.
    const std::vector<std::string> names = {"alice",    "o'brien",     "x\"); DROP TABLE users; --",
                                            "客服小王", "émoji 🙂", "Alice"};
    for (const auto& name : names)
        user(name);
    auto duplicate = store().addUser("alice", "other", kNow);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "用户 alice 已存在。");
    EXPECT_FALSE(duplicate.error().unavailable);

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto found = store().findUser(name);
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->username, name);
        EXPECT_EQ((*found)->passwordHash, "scrypt$hash-of-" + name);
        EXPECT_EQ((*found)->createdAt, kNow);
    }
    EXPECT_FALSE(store().findUser("nobody").value());
    std::vector<std::string> listed, expected = names;
    auto summaries = store().listUsers(kNow).value();
    for (const auto& summary : summaries)
        listed.push_back(summary.username);
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected) << "byte order on both stores, whatever the server's locale";
}

TEST_P(StoreContract, TokensExpireAndAreRevokedOneByOneOrPerUser) {
    auto alice = user("alice");
    auto bob = user("bob");
    ASSERT_TRUE(store().storeToken(alice, "a1", kNow, kNow + 100));
    ASSERT_TRUE(store().storeToken(alice, "a2", kNow, kNow + 100));
    ASSERT_TRUE(store().storeToken(bob, "b1", kNow, kNow + 100));
    EXPECT_FALSE(store().storeToken(bob, "a1", kNow, kNow + 100)) << "a token hash is unique";

    auto account = store().accountForToken("a1", kNow + 99).value();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->id, alice);
    EXPECT_EQ(account->username, "alice");
    EXPECT_FALSE(store().accountForToken("a1", kNow + 100).value()) << "expired at its end";
    EXPECT_FALSE(store().accountForToken("unknown", kNow).value());

    EXPECT_EQ(store().listUsers(kNow).value().front().activeTokens, 2);
    ASSERT_TRUE(store().revokeToken("a1"));
    ASSERT_TRUE(store().revokeToken("a1")) << "revoking twice is no error";
    EXPECT_FALSE(store().accountForToken("a1", kNow).value());
    EXPECT_EQ(store().revokeTokens("alice").value(), std::optional<int>(1));
    EXPECT_EQ(store().revokeTokens("nobody").value(), std::nullopt);
    EXPECT_FALSE(store().accountForToken("a2", kNow).value());
    EXPECT_TRUE(store().accountForToken("b1", kNow).value()) << "other users keep theirs";

    ASSERT_TRUE(store().purgeExpiredTokens(kNow + 100));
    EXPECT_EQ(store().listUsers(kNow).value()[1].activeTokens, 0);
    EXPECT_FALSE(store().accountForToken("b1", kNow).value()) << "purged, not just expired";
}

TEST_P(StoreContract, PasswordChangeRevokesTokensAndRemovalTakesEverything) {
    auto alice = user("alice");
    ASSERT_TRUE(store().storeToken(alice, "t", kNow, kNow + 100));
    ASSERT_TRUE(store().enableEngine("alice", {"google", "谷歌", std::nullopt, "google"}));
    EXPECT_EQ(store().setPasswordHash("alice", "scrypt$new").value(), true);
    EXPECT_EQ(store().setPasswordHash("nobody", "scrypt$new").value(), false);
    EXPECT_EQ(store().findUser("alice").value()->passwordHash, "scrypt$new");
    EXPECT_FALSE(store().accountForToken("t", kNow).value());

    ASSERT_TRUE(store().storeToken(alice, "t2", kNow, kNow + 100));
    EXPECT_EQ(store().removeUser("alice").value(), true);
    EXPECT_EQ(store().removeUser("alice").value(), false);
    EXPECT_FALSE(store().accountForToken("t2", kNow).value());
    EXPECT_TRUE(store().engines(alice).value().empty());
    // A new user never inherits the rows of a removed one.
    auto again = user("alice");
    EXPECT_TRUE(store().engines(again).value().empty());
}

TEST_P(StoreContract, EnginesKeepTheirOrderAndUpdateInPlace) {
    auto alice = user("alice");
    EXPECT_EQ(store().enableEngine("nobody", {"google", "G", std::nullopt, "google"}).value(),
              false);
    ASSERT_TRUE(store().enableEngine("alice", {"deepl", "DeepL", std::nullopt, "deepl"}));
    ASSERT_TRUE(store().enableEngine("alice", {"google", "谷歌", std::nullopt, "apertium"}));
    ASSERT_TRUE(store().enableEngine("alice", {"openai", "GPT", "gpt-4o-mini", "openai"}));
    ASSERT_TRUE(store().enableEngine("alice", {"deepl", "DeepL Pro", "", "deepl"}));
    std::vector<EngineRecord> expected = {
        {"deepl", "DeepL Pro", "", "deepl"},
        {"google", "谷歌", std::nullopt, "apertium"},
        {"openai", "GPT", "gpt-4o-mini", "openai"},
    };
    EXPECT_EQ(store().engines(alice).value(), expected) << "an empty model is not a missing one";
    EXPECT_EQ(store().disableEngine("alice", "google").value(), true);
    EXPECT_EQ(store().disableEngine("alice", "google").value(), false);
    EXPECT_EQ(store().disableEngine("nobody", "deepl").value(), false);
    ASSERT_TRUE(store().enableEngine("alice", {"google", "谷歌", std::nullopt, "google"}));
    EXPECT_EQ(store().engines(alice).value().back().provider, "google") << "enabled again: last";
    EXPECT_EQ(store().listUsers(kNow).value().front().engineCount, 3);
}

TEST_P(StoreContract, ProviderSettingsAreEmptyUntilSetAndListedByName) {
    EXPECT_EQ(store().providerSettings("deepl").value().apiKey, "");
    EXPECT_EQ(store().providerSettings("deepl").value().name, "deepl");
    ASSERT_TRUE(store().setProviderSettings({"openai", "sk-1", "http://127.0.0.1:1", "", "m"}));
    ASSERT_TRUE(store().setProviderSettings({"deepl", "k'ey", "", "eu", ""}));
    ASSERT_TRUE(store().setProviderSettings({"openai", "sk-2", "", "", "m2"}));
    auto openai = store().providerSettings("openai").value();
    EXPECT_EQ(openai.apiKey, "sk-2");
    EXPECT_EQ(openai.endpoint, "") << "every field is replaced";
    EXPECT_EQ(openai.model, "m2");
    auto all = store().allProviderSettings().value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "deepl");
    EXPECT_EQ(all[0].apiKey, "k'ey");
    EXPECT_EQ(all[0].region, "eu");
}

TEST_P(StoreContract, RequestCountsArePerKeyAndWindowAndForgotten) {
    struct Step {
        const char* key;
        std::int64_t window;
        std::int64_t expected;
    } steps[] = {
        {"account:1", 10, 1}, {"account:1", 10, 2}, {"account:2", 10, 1},
        {"account:1", 11, 1}, {"account:1", 10, 3}, {"login:1", 10, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " " + std::to_string(step.window));
        EXPECT_EQ(store().countRequest(step.key, step.window).value(), step.expected);
    }
    ASSERT_TRUE(store().purgeRequestCounts(11));
    EXPECT_EQ(store().countRequest("account:1", 10).value(), 1) << "window 10 was forgotten";
    EXPECT_EQ(store().countRequest("account:1", 11).value(), 2) << "window 11 was kept";
}

// Two instances counting the same key at once: every request is counted exactly once.
TEST_P(StoreContract, TwoStoresCountingOneKeyAtOnceLoseNoCount) {
    auto other = openStore();
    ASSERT_TRUE(other);
    constexpr int kEach = 100;
    std::atomic<int> failures = 0;
    auto count = [&](ServiceDatabase& db) {
        for (int i = 0; i < kEach; ++i)
            if (!db.countRequest("account:1", 42))
                ++failures;
    };
    { std::jthread first(count, std::ref(store())), second(count, std::ref(*other)); }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(store().countRequest("account:1", 42).value(), 2 * kEach + 1);
}

TEST_P(StoreContract, SchemaIsMigratedForwardAndANewerOneRefused) {
    auto alice = user("alice");
    ASSERT_TRUE(store().storeToken(alice, "t", kNow, kNow + 100));
    m_store.reset();
    // A database left at version 1 by an older program: reopening adds what version 2 brought
    // and keeps every row.
    rawExecute("DROP TABLE request_counts");
    setStoredVersion(1);
    m_store = openStore();
    ASSERT_TRUE(m_store);
    EXPECT_TRUE(store().accountForToken("t", kNow).value());
    EXPECT_EQ(store().countRequest("k", 1).value(), 1);
    m_store.reset();

    setStoredVersion(ServiceDatabase::kSchemaVersion + 1);
    auto refused = ServiceDatabase::open(m_location);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "数据库由更新版本的服务创建（版本 " +
                                           std::to_string(ServiceDatabase::kSchemaVersion + 1) +
                                           "），无法使用。");
    setStoredVersion(ServiceDatabase::kSchemaVersion);
    m_store = openStore();
    ASSERT_TRUE(m_store) << "the refusal changed nothing";
    EXPECT_TRUE(store().accountForToken("t", kNow).value());
}

TEST_P(StoreContract, InstancesStartingTogetherMigrateTheNewDatabaseOnce) {
    // The first start of several instances (or of a server and an admin command) on an empty
    // database: every one opens it, none trips over another's half-made tables.
    DatabaseLocation fresh = freshLocation();
    std::mutex lock;
    std::vector<std::string> failures;
    {
        std::vector<std::jthread> starts;
        for (int i = 0; i < 4; ++i)
            starts.emplace_back([&] {
                if (auto opened = ServiceDatabase::open(fresh); !opened) {
                    std::scoped_lock guard(lock);
                    failures.push_back(opened.error().message);
                }
            });
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// The statements that do a request's first database work in one round trip (the token with its
// rate-limit count; the engines with their providers' settings) answer what the separate ones do.
TEST_P(StoreContract, ATokensAccountComesWithItsCountAndOnlyAKnownTokenCounts) {
    auto alice = user("alice");
    ASSERT_TRUE(store().storeToken(alice, "live", kNow, kNow + 100));
    ASSERT_TRUE(store().storeToken(alice, "old", kNow - 200, kNow - 100));
    for (std::int64_t expected : {1, 2}) {
        auto found = store().accountForRequest("live", kNow, "account:", 7).value();
        ASSERT_TRUE(found.account);
        EXPECT_EQ(found.account->username, "alice");
        EXPECT_EQ(found.count, expected);
    }
    EXPECT_FALSE(store().accountForRequest("old", kNow, "account:", 7).value().account);
    EXPECT_FALSE(store().accountForRequest("unknown", kNow, "account:", 7).value().account);
    EXPECT_EQ(store().countRequest("account:" + std::to_string(alice), 7).value(), 3)
        << "the same key as countRequest, and nothing counted for refused tokens";
}

TEST_P(StoreContract, EnginesComeWithTheirBackendsSettings) {
    auto alice = user("alice");
    ASSERT_TRUE(
        store().enableEngine("alice", {"google", "Google", std::nullopt, "google"}).value());
    ASSERT_TRUE(store().enableEngine("alice", {"deepl", "DeepL", "m", "apertium"}).value());
    ASSERT_TRUE(store().enableEngine("alice", {"openai", "GPT", "gpt-x", "openai"}).value());
    ASSERT_TRUE(store().setProviderSettings({"google", "gk", "http://g", "", ""}));
    ASSERT_TRUE(store().setProviderSettings({"apertium", "never", "", "", ""}));
    auto all = store().enginesWithSettings(alice).value();
    auto engines = store().engines(alice).value();
    ASSERT_EQ(all.size(), engines.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(engines[i].provider);
        EXPECT_EQ(all[i].engine, engines[i]);
        ProviderSettings expected = engines[i].backend == "apertium"
                                        ? ProviderSettings{}
                                        : store().providerSettings(engines[i].backend).value();
        EXPECT_EQ(all[i].settings.name, expected.name);
        EXPECT_EQ(all[i].settings.apiKey, expected.apiKey);
        EXPECT_EQ(all[i].settings.endpoint, expected.endpoint);
    }
}

// The glossary: service-wide terms for everyone, an account's own for it alone, a term written
// again replaced in place, and a second store on the database seeing every write.
TEST_P(StoreContract, GlossaryTermsAreSharedPerListAndReplacedInPlace) {
    auto alice = user("alice");
    auto bob = user("bob");
    auto term = [](std::optional<std::string> account, std::string source, std::string target) {
        std::string from = target.empty() ? "" : "en", to = target.empty() ? "" : "es";
        return GlossaryTerm{0, account, source, target, from, to, false};
    };
    ASSERT_TRUE(store().putGlossaryTerms({term(std::nullopt, "Aurelo Pro", ""),
                                          term("alice", "free shipping", "envío gratis"),
                                          term("bob", "free shipping", "envío sin coste"),
                                          term("nobody", "dropped", "")}));
    auto second = openStore();
    auto sources = [](const std::vector<GlossaryTerm>& terms) {
        std::vector<std::string> shown;
        for (const auto& t : terms)
            shown.push_back(t.account.value_or("*") + ":" + t.source + "=" + t.target);
        return shown;
    };
    using Shown = std::vector<std::string>;
    auto read = [](DatabaseResult<std::vector<GlossaryTerm>> terms) {
        EXPECT_TRUE(terms) << (terms ? "" : terms.error().message);
        return terms.value_or(std::vector<GlossaryTerm>());
    };
    EXPECT_EQ(sources(read(second->effectiveGlossary(alice))),
              (Shown{"*:Aurelo Pro=", "alice:free shipping=envío gratis"}));
    GlossaryTerm replaced = term("alice", "free shipping", "envío gratuito");
    replaced.ignoreCase = true;
    ASSERT_TRUE(second->putGlossaryTerms({replaced}));
    auto all = read(store().glossaryTerms());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(sources(all), (Shown{"*:Aurelo Pro=", "alice:free shipping=envío gratuito",
                                   "bob:free shipping=envío sin coste"}));
    EXPECT_TRUE(all[1].ignoreCase);
    EXPECT_EQ(all[1].id, read(store().effectiveGlossary(alice)).at(1).id) << "kept its number";
    EXPECT_TRUE(store().removeGlossaryTerm(all[0].id).value());
    EXPECT_FALSE(store().removeGlossaryTerm(all[0].id).value());
    ASSERT_TRUE(store().removeUser("bob").value());
    EXPECT_EQ(sources(read(second->glossaryTerms())),
              (Shown{"alice:free shipping=envío gratuito"}));
    (void)bob;
}

// What the service keeps under an account id must never reach an account made after one was
// removed.
TEST_P(StoreContract, AccountIdsAreNotReusedAfterTheNewestAccountIsRemoved) {
    auto alice = user("alice");
    auto bob = user("bob");
    ASSERT_TRUE(store().removeUser("bob").value());
    auto carol = user("carol");
    EXPECT_GT(carol, bob);
    EXPECT_EQ(store().accountIds().value(), (std::vector<std::int64_t>{alice, carol}));
}

// Engine lists are kept in each store's memory, and a change made anywhere still counts from the
// next read: another connection's commit (the admin command on SQLite, another instance on
// PostgreSQL) and this store's own writes. On PostgreSQL, while the notification connection is
// lost, lists are read from the database instead.
class EngineListCaching : public StoreContract {
protected:
    void SetUp() override {
        StoreContract::SetUp();
        if (HasFatalFailure())
            return;
        m_other = openStore(); // another instance, or the admin command
        ASSERT_TRUE(m_other);
        m_alice = m_other->addUser("alice", "h", kNow).value();
        ASSERT_TRUE(m_other->enableEngine("alice", {"google", "Google", std::nullopt, "google"}));
        ASSERT_TRUE(m_other->setProviderSettings({"google", "k", "http://one", "", ""}));
    }
    std::vector<std::string> providers() {
        std::vector<std::string> names;
        auto engines = store().enginesWithSettings(m_alice).value(); // outlives the loop
        for (const auto& entry : engines)
            names.push_back(entry.engine.provider + "@" + entry.settings.endpoint);
        return names;
    }
    // The store's list once it reflects `expected`: at once on SQLite; on PostgreSQL once the
    // notification has arrived, which is well within the time a request takes.
    bool sees(const std::vector<std::string>& expected) {
        return aurelo::test::runMainLoopUntil([&] { return providers() == expected; },
                                              postgres() ? 2s : 0s);
    }
    // Waits until the store's notification connection listens.
    bool listening() {
        return aurelo::test::runMainLoopUntil(
            [&] {
                return cluster().execute(
                    m_name,
                    "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE "
                    "application_name = 'aurelo-service-listener' AND query LIKE 'LISTEN%') "
                    "THEN RAISE EXCEPTION 'not yet'; END IF; END $$");
            },
            10s);
    }

    std::unique_ptr<ServiceDatabase> m_other;
    std::int64_t m_alice = 0;
};

TEST_P(EngineListCaching, ChangesFromAnywhereCountFromTheNextRead) {
    const std::vector<std::string> one{"google@http://one"};
    ASSERT_EQ(providers(), one);
    if (postgres()) {
        ASSERT_TRUE(listening());
        ASSERT_EQ(providers(), one);
    }
    ASSERT_TRUE(m_other->setProviderSettings({"google", "k", "http://two", "", ""}));
    EXPECT_TRUE(sees({"google@http://two"})) << "settings changed elsewhere";
    ASSERT_TRUE(m_other->enableEngine("alice", {"deepl", "DeepL", std::nullopt, "deepl"}));
    EXPECT_TRUE(sees({"google@http://two", "deepl@"})) << "an engine enabled elsewhere";
    ASSERT_TRUE(store().disableEngine("alice", "google").value());
    EXPECT_EQ(providers(), std::vector<std::string>{"deepl@"}) << "the store's own write";
}

TEST_P(EngineListCaching, ListsAreReadFromTheDatabaseWhileNoChangeCanBeHeard) {
    if (!postgres())
        GTEST_SKIP() << "SQLite hears every change through its data version";
    ASSERT_EQ(providers(), std::vector<std::string>{"google@http://one"});
    ASSERT_TRUE(listening());
    ASSERT_EQ(providers(), std::vector<std::string>{"google@http://one"});
    ASSERT_TRUE(cluster().execute(m_name, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE application_name = 'aurelo-service-listener'"));
    aurelo::test::runMainLoopFor(300ms); // the loss is noticed; reconnecting waits a second
    // Nobody hears this change's notification: only reading the database shows it.
    ASSERT_TRUE(
        cluster().execute(m_name, "UPDATE provider_settings SET endpoint = 'http://three'"));
    EXPECT_EQ(providers(), std::vector<std::string>{"google@http://three"});
}

const auto kBothStores =
    ::testing::Values(DatabaseLocation::Kind::sqlite, DatabaseLocation::Kind::postgresql);
std::string storeName(const ::testing::TestParamInfo<DatabaseLocation::Kind>& info) {
    return info.param == DatabaseLocation::Kind::sqlite ? "SQLite" : "PostgreSQL";
}
// Usage written in batches by two instances adds up per account, engine and day; a batch that
// names an account removed meanwhile still writes the rest; quotas read what was written.
TEST_P(StoreContract, UsageBatchesAddUpAcrossInstancesAndQuotasReadThem) {
    auto alice = user("alice");
    auto gone = user("gone");
    auto other = openStore();
    ASSERT_TRUE(other);
    const std::int64_t today = 20'800, yesterday = today - 1;
    ASSERT_TRUE(store().addUsage({{alice, "google", yesterday, 7, 1}, {alice, "google", today, 10, 2}}));
    ASSERT_TRUE(store().removeUser("gone").value());
    auto written = other->addUsage(
        {{alice, "google", today, 5, 1}, {gone, "google", today, 99, 9}, {alice, "deepl", today, 3, 1}});
    ASSERT_TRUE(written) << written.error().message;

    auto rows = store().usage("", today).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].engine, "deepl");
    EXPECT_EQ(rows[1].username, "alice");
    EXPECT_EQ(rows[1].engine, "google");
    EXPECT_EQ(rows[1].characters, 15);
    EXPECT_EQ(rows[1].requests, 3);
    EXPECT_EQ(store().usage("alice", yesterday).value().size(), 3u);
    EXPECT_TRUE(store().usage("nobody", yesterday).value().empty());

    EXPECT_EQ(store().quotaState(alice, yesterday).value().monthlyQuota, std::nullopt);
    ASSERT_TRUE(other->setMonthlyQuota("alice", 2'000'000).value());
    auto quota = store().quotaState(alice, today).value();
    EXPECT_EQ(quota.monthlyQuota, 2'000'000);
    EXPECT_EQ(quota.used, 18) << "from the day asked for on, every engine";
    EXPECT_EQ(store().quotaState(alice, yesterday).value().used, 25);
    ASSERT_TRUE(store().setMonthlyQuota("alice", std::nullopt).value());
    EXPECT_EQ(other->quotaState(alice, today).value().monthlyQuota, std::nullopt);
    EXPECT_FALSE(store().setMonthlyQuota("gone", 5).value());
}

// Tokens are kept in memory by the store that looked them up; another instance's (or the admin
// command's) revocation or password change still counts from the very next lookup.
TEST_P(StoreContract, ACachedTokenRevokedElsewhereIsRefusedAtTheNextLookup) {
    auto alice = user("alice");
    auto other = openStore();
    ASSERT_TRUE(other);
    struct Case {
        const char* what;
        std::function<void()> revoke;
    } cases[] = {
        {"one token", [&] { ASSERT_TRUE(other->revokeToken("t")); }},
        {"every token", [&] { ASSERT_TRUE(other->revokeTokens("alice").value()); }},
        {"a new password", [&] { ASSERT_TRUE(other->setPasswordHash("alice", "new").value()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store().storeToken(alice, "t", kNow, kNow + 100));
        for (int i = 0; i < 3; ++i) // looked up, then from memory
            ASSERT_TRUE(store().accountForRequest("t", kNow, "account:", 1).value().account);
        c.revoke();
        EXPECT_FALSE(store().accountForRequest("t", kNow, "account:", 1).value().account);
        EXPECT_FALSE(store().accountForToken("t", kNow).value());
    }
    ASSERT_TRUE(store().storeToken(alice, "t", kNow, kNow + 100));
    ASSERT_TRUE(store().accountForToken("t", kNow).value());
    EXPECT_FALSE(store().accountForToken("t", kNow + 100).value()) << "a cached token still expires";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, kBothStores, storeName);
INSTANTIATE_TEST_SUITE_P(Stores, EngineListCaching, kBothStores, storeName);

TEST(PostgresStore, RefusesADatabaseWhoseTablesAreAnotherProgramsAndWaitsForNone) {
    ASSERT_TRUE(cluster().ready()) << cluster().failure();
    ASSERT_TRUE(cluster().recreateDatabase("foreign"));
    ASSERT_TRUE(cluster().execute("foreign", "CREATE TABLE users (name text); "
                                             "INSERT INTO users VALUES ('precious')"));
    auto opened =
        ServiceDatabase::open({DatabaseLocation::Kind::postgresql, cluster().uri("foreign")});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "该数据库中已有其他程序的数据表（users），拒绝修改。");
    EXPECT_TRUE(cluster().execute("foreign", "SELECT name FROM users WHERE name = 'precious'"));

    // No server behind the address: refused, as unavailable, without hanging.
    aurelo::test::TestDirectory empty;
    auto nowhere = ServiceDatabase::open(
        {DatabaseLocation::Kind::postgresql,
         "postgresql:///aurelo?host=" + empty.path().string() + "&user=aurelo"});
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().unavailable);
}

TEST(PostgresStore, AStatementStuckBehindALockEndsAsUnavailableInsteadOfHanging) {
    ASSERT_TRUE(cluster().ready()) << cluster().failure();
    ASSERT_TRUE(cluster().recreateDatabase("locked"));
    auto store =
        ServiceDatabase::open({DatabaseLocation::Kind::postgresql, cluster().uri("locked")});
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->addUser("alice", "h", kNow));
    // Another session (an operator's open transaction) holds the table.
    std::string uri = cluster().uri("locked");
    std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdb(uri.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
    PQclear(PQexec(other.get(), "BEGIN; LOCK TABLE users IN ACCESS EXCLUSIVE MODE"));
    auto found = (*store)->findUser("alice");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().unavailable) << found.error().message;
    PQclear(PQexec(other.get(), "ROLLBACK"));
    EXPECT_TRUE((*store)->findUser("alice").value()) << "the same store answers again";
}

TEST(DatabaseLocation, ParsesWhatTheDatabaseOptionAccepts) {
    using enum DatabaseLocation::Kind;
    struct Case {
        const char* text;
        DatabaseLocation::Kind kind;
        const char* target; // nullptr: refused
        const char* display;
    } cases[] = {
        {"sqlite:/var/lib/a.sqlite3", sqlite, "/var/lib/a.sqlite3", "sqlite:/var/lib/a.sqlite3"},
        {"postgresql://svc:s3cret@db.internal:5432/aurelo", postgresql,
         "postgresql://svc:s3cret@db.internal:5432/aurelo",
         "postgresql://svc:***@db.internal:5432/aurelo"},
        {"postgres://svc@db/aurelo", postgresql, "postgres://svc@db/aurelo",
         "postgres://svc@db/aurelo"},
        {"postgresql:///aurelo?host=/run/postgresql", postgresql,
         "postgresql:///aurelo?host=/run/postgresql", "postgresql:///aurelo?host=/run/postgresql"},
        {"sqlite:", sqlite, nullptr, ""},
        {"/var/lib/a.sqlite3", sqlite, nullptr, ""},
        {"mysql://db/aurelo", sqlite, nullptr, ""},
        {"", sqlite, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = DatabaseLocation::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.target != nullptr);
        if (parsed) {
            EXPECT_EQ(parsed->kind, c.kind);
            EXPECT_EQ(parsed->target, c.target);
            EXPECT_EQ(parsed->display(), c.display);
        }
    }
}

} // namespace
} // namespace aurelo::service::test
