// Opening a store by its location, the location's masked form, and the statement deadline.
#include "service/ServiceDatabase.hpp"

#include "service/PostgresServiceDatabase.hpp"
#include "service/SqliteServiceDatabase.hpp"

namespace aurelo::service {

namespace {

thread_local std::optional<DatabaseDeadline::Clock::time_point> t_deadline;

} // namespace

DatabaseDeadline::DatabaseDeadline(Clock::time_point at) : m_previous(t_deadline) {
    t_deadline = at;
}

DatabaseDeadline::~DatabaseDeadline() {
    t_deadline = m_previous;
}

std::optional<DatabaseDeadline::Clock::time_point> DatabaseDeadline::current() {
    return t_deadline;
}

DatabaseError DatabaseDeadline::missed() {
    return DatabaseError{"数据库未在时限内应答。", true, true};
}

std::expected<DatabaseLocation, std::string> DatabaseLocation::parse(const std::string& text) {
    if (text.starts_with("sqlite:")) {
        std::string file = text.substr(7);
        if (file.empty())
            return std::unexpected("--database sqlite: 后须给出数据库文件路径。");
        return DatabaseLocation{Kind::sqlite, file};
    }
    if (text.starts_with("postgresql://") || text.starts_with("postgres://"))
        return DatabaseLocation{Kind::postgresql, text};
    return std::unexpected("无法识别的数据库地址（应为 sqlite:路径 或 postgresql://…）。");
}

namespace {

// Where the password of postgresql://user:password@host/… is written: between the user's ':' and
// the last '@' before the query, so that a malformed password (an unescaped '/' or '@') counts
// whole.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(const std::string& uri) {
    std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return std::nullopt;
    scheme += 3;
    std::size_t query = uri.find('?', scheme);
    std::size_t at = uri.rfind('@', query == std::string::npos ? std::string::npos : query);
    if (at == std::string::npos || at < scheme)
        return std::nullopt;
    std::size_t colon = uri.find(':', scheme);
    if (colon == std::string::npos || colon > at)
        return std::nullopt;
    return std::pair{colon + 1, at};
}

} // namespace

std::optional<std::string> DatabaseLocation::writtenPassword() const {
    auto span = passwordSpan(target);
    if (kind == Kind::sqlite || !span)
        return std::nullopt;
    return target.substr(span->first, span->second - span->first);
}

std::string DatabaseLocation::display() const {
    if (kind == Kind::sqlite)
        return "sqlite:" + target;
    // postgresql://user:password@host/…?password=…: the password stays out of logs and error
    // messages.
    std::string shown = target;
    if (auto span = passwordSpan(shown))
        shown.replace(span->first, span->second - span->first, "***");
    for (std::size_t key = shown.find('?'); key != std::string::npos;
         key = shown.find('&', key + 1)) {
        if (shown.compare(key + 1, 9, "password=") != 0)
            continue;
        std::size_t value = key + 10;
        std::size_t end = shown.find('&', value);
        shown.replace(value, (end == std::string::npos ? shown.size() : end) - value, "***");
    }
    return shown;
}

DatabaseResult<RequestAccount> ServiceDatabase::accountForRequest(const std::string& tokenHash,
                                                                  std::int64_t now,
                                                                  const std::string& countPrefix,
                                                                  std::int64_t window) {
    auto account = accountForToken(tokenHash, now);
    if (!account)
        return std::unexpected(account.error());
    RequestAccount found{*account, 0};
    if (!found.account)
        return found;
    auto count = countRequest(countPrefix + std::to_string(found.account->id), window);
    if (!count)
        return std::unexpected(count.error());
    found.count = *count;
    return found;
}

DatabaseResult<std::vector<EngineWithSettings>>
ServiceDatabase::enginesWithSettings(std::int64_t userId) {
    auto list = engines(userId);
    if (!list)
        return std::unexpected(list.error());
    std::vector<EngineWithSettings> all;
    for (auto& engine : *list) {
        ProviderSettings settings;
        if (engine.backend != "apertium") {
            auto stored = providerSettings(engine.backend);
            if (!stored)
                return std::unexpected(stored.error());
            settings = std::move(*stored);
        }
        all.push_back({std::move(engine), std::move(settings)});
    }
    return all;
}

DatabaseResult<std::unique_ptr<ServiceDatabase>>
ServiceDatabase::open(const std::filesystem::path& file) {
    return SqliteServiceDatabase::open(file);
}

DatabaseResult<std::unique_ptr<ServiceDatabase>>
ServiceDatabase::open(const DatabaseLocation& location, const DatabasePoolOptions& pool) {
    if (location.kind == DatabaseLocation::Kind::sqlite)
        return SqliteServiceDatabase::open(location.target);
    return PostgresServiceDatabase::open(location.target, pool);
}

} // namespace aurelo::service
