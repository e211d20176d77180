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

std::string DatabaseLocation::display() const {
    if (kind == Kind::sqlite)
        return "sqlite:" + target;
    // postgresql://user:password@host/…: the password stays out of logs and error messages.
    std::size_t scheme = target.find("://") + 3;
    std::size_t at = target.find('@', scheme);
    std::size_t slash = target.find('/', scheme);
    if (at == std::string::npos || (slash != std::string::npos && slash < at))
        return target;
    std::size_t colon = target.find(':', scheme);
    if (colon == std::string::npos || colon > at)
        return target;
    return target.substr(0, colon + 1) + "***" + target.substr(at);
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
