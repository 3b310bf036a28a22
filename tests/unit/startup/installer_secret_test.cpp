#include "startup/installer_secret.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <SQLiteCpp/Statement.h>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::startup {
namespace {

constexpr std::int64_t kMade = 1'900'000'000;

// A device tree whose database was made at kMade and whose brix.env, when there is one, was
// last written `written` seconds off it.
class InstallerSecret : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(paths_.etc_zub());
        const auto connection = database_->lock();
        SQLite::Statement made(*connection,
                               "UPDATE schema_version SET applied_at = datetime(?1, 'unixepoch') WHERE version = 1");
        made.bind(1, kMade);
        made.exec();
    }
    void write_etc(std::string_view name, std::int64_t written) const {
        const auto path = paths_.etc_zub() / name;
        std::ofstream(path) << "ZUB_JWT_SECRET=x\n";
        const timespec times[2] = {{.tv_sec = written, .tv_nsec = 0}, {.tv_sec = written, .tv_nsec = 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    test::TempDir dir_;
    Paths paths_{dir_ / "root"};
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
};

TEST_F(InstallerSecret, OnlyASecretTheInstallerWroteLongBeforeOrAfterTheDatabaseIsReported) {
    struct Case {
        std::int64_t written_before_database;
        bool reported;
    };
    for (const auto& [before, reported] : {Case{5, false}, Case{0, false}, Case{600, false}, Case{601, true},
                                           Case{86400 * 30, true}, Case{-86400, true}}) {
        SCOPED_TRACE(before);
        write_etc("brix.env", kMade - before);
        const auto warning = installer_secret_warning(paths_, *database_);
        ASSERT_EQ(warning.has_value(), reported);
        if (reported) {
            EXPECT_TRUE(warning->contains((paths_.etc_zub() / "brix.env").string()));
            EXPECT_TRUE(warning->contains("sudo /usr/lib/brix-server/zub-session-secret renew"));
        }
    }
}

TEST_F(InstallerSecret, TheDevicesOwnSecretOrNoPackageAtAllIsNeverReported) {
    EXPECT_FALSE(installer_secret_warning(paths_, *database_));
    write_etc("brix.env", kMade - 86400 * 30);
    write_etc(kDeviceSecretFile, kMade + 60);
    EXPECT_FALSE(installer_secret_warning(paths_, *database_));
}

}  // namespace
}  // namespace brix::startup
