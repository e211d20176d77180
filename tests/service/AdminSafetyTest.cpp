// What the admin command leaves behind besides its work: no password of the database address in
// what it prints, whatever is wrong with the address, and no file or folder the service's user
// cannot open when an operator runs it as root.

#include "ServiceProcess.hpp"

#include "service/AdminCommand.hpp"
#include "support/Programs.hpp"
#include "support/TestDirectory.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace aurelo::service::test {
namespace {

TEST(AdminOutput, NeverShowsTheDatabasePassword) {
    // Each address carries the password "s3cret" (or a form of it) and is wrong in its own way.
    const char* addresses[] = {
        "postgresql://aurelo:s3cr%zzet@localhost/aurelo",      // a bad percent escape
        "postgresql://aurelo:s3cret@[::1/aurelo",              // an IPv6 host without its ']'
        "postgresql://localhost/aurelo?password=s3cr%zzet",    // the same, as a parameter
        "postgresql://aurelo:s3/cret@localhost/aurelo",        // a '/' left unescaped
        "postgresql://aurelo:s3cret@127.0.0.1:1/aurelo",       // nothing listens there
        "postgresql://aurelo:s3cret@localhost:99999/aurelo",   // a port out of range
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_NE(runAdminCommand({"--database", address, "users", "list"}, in, out, err), 0);
        EXPECT_FALSE(err.str().empty());
        EXPECT_EQ(err.str().find("s3"), std::string::npos) << err.str();
        EXPECT_EQ(out.str().find("s3"), std::string::npos) << out.str();
    }
}

TEST(AdminAsRoot, WorksAsTheDataFoldersOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    aurelo::test::TestDirectory folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0); // the service's user must reach inside
    auto data = folder.path() / "data";
    std::filesystem::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    std::string binary = ServiceProcess::builtBinary();
    auto added = aurelo::test::runProgram(
        {binary, "admin", "--data", data.string(), "users", "add", "alice", "--password", "pw"});
    EXPECT_EQ(added.status, 0) << added.errors;
    EXPECT_NE(added.errors.find("nobody"), std::string::npos) << added.errors;
    // A folder not made yet belongs to whoever owns the one above it.
    auto nested = aurelo::test::runProgram(
        {binary, "admin", "--data", (data / "instance").string(), "users", "list"});
    EXPECT_EQ(nested.status, 0) << nested.errors;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody->pw_uid) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 2);
}

} // namespace
} // namespace aurelo::service::test
