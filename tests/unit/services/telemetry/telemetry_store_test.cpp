/*
 * Checks how the telemetry settings and endpoints are read from a real, migrated database in a
 * temporary directory. Each test changes the tables with plain SQL, then loads them again and
 * looks at the result. Loading hands over any value that fits its field, sensible or not, but
 * fails as a whole when a value has the wrong type or does not fit in 32 bits.
 */
#include "services/telemetry/telemetry_store.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::telemetry {
namespace {

class TelemetryStoreTest : public testing::Test {
protected:
    // The lock is a temporary and is released at the end of the statement, before the test locks
    // the database again to load from it.
    void exec(const char* sql) { database_->lock()->exec(sql); }

    test::TempDir dir_;
    // Declared after dir_, whose path it needs, and so released before the directory is destroyed.
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
};

TEST_F(TelemetryStoreTest, ReadsTheConfigurationRow) {
    auto fresh = load_config(*database_->lock());
    ASSERT_TRUE(fresh) << fresh.error();
    // What a new device starts with: the migrations turn the boot start on.
    EXPECT_TRUE(fresh->enabled);
    EXPECT_EQ(fresh->connection_type, "serial");
    EXPECT_EQ(fresh->serial_port, "/dev/ttyACM0");
    EXPECT_EQ(fresh->baud_rate, 57600);
    EXPECT_EQ(fresh->protocol, "mavlink2");
    EXPECT_EQ(fresh->udp_bind_port, 14560);
    EXPECT_EQ(fresh->udp_peer_host, std::nullopt);
    EXPECT_EQ(fresh->udp_peer_port, std::nullopt);

    // None of these is a usable setting throughout, with its negative baud rate and a port above
    // 65535, yet each fits its field. Loading must return them as stored and leave judging them to
    // whoever uses them.
    exec(
        "UPDATE telemetry_config SET enabled = 0, connection_type = 'udp', serial_port = '', baud_rate = -9600, "
        "udp_bind_port = 70000, udp_peer_host = '', udp_peer_port = 14550");
    auto stored = load_config(*database_->lock());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_FALSE(stored->enabled);
    EXPECT_EQ(stored->connection_type, "udp");
    EXPECT_EQ(stored->serial_port, "");
    EXPECT_EQ(stored->baud_rate, -9600);
    EXPECT_EQ(stored->udp_bind_port, 70000);
    EXPECT_EQ(stored->udp_peer_host, "");  // empty, not absent
    EXPECT_EQ(stored->udp_peer_port, 14550);
}

TEST_F(TelemetryStoreTest, AnUnreadableConfigurationFails) {
    const char* const damages[] = {
        "UPDATE telemetry_config SET baud_rate = 4294967296",
        "UPDATE telemetry_config SET udp_peer_port = -2147483649",
        "UPDATE telemetry_config SET udp_peer_host = X'41'",
        "DELETE FROM telemetry_config",
    };
    for (const char* damage : damages) {
        // Puts back a row made of column defaults before each damage, so that a failure can come
        // from that damage alone.
        exec("DELETE FROM telemetry_config");
        exec("INSERT INTO telemetry_config (id) VALUES (1)");
        exec(damage);
        EXPECT_FALSE(load_config(*database_->lock())) << damage;
    }
    // The schema forbids a NULL; an older or hand-edited file may still hold one.
    exec("DROP TABLE telemetry_config");
    exec(
        "CREATE TABLE telemetry_config (id INTEGER, enabled INTEGER, connection_type TEXT, serial_port TEXT, "
        "baud_rate INTEGER, protocol TEXT, udp_bind_port INTEGER, udp_peer_host TEXT, udp_peer_port INTEGER)");
    // Of the three NULLs only the one in serial_port is at fault: the peer host and port may be
    // absent, as in a fresh configuration.
    exec("INSERT INTO telemetry_config VALUES (1, 1, 'serial', NULL, 57600, 'mavlink2', 14560, NULL, NULL)");
    EXPECT_FALSE(load_config(*database_->lock()));
}

TEST_F(TelemetryStoreTest, ReadsEveryEndpointInStoredOrder) {
    auto none = load_endpoints(*database_->lock());
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    // Inserted as b, a, c, so that sorting by id would show up as a wrong order.
    exec(
        "INSERT INTO telemetry_endpoints (id, name, host, port, protocol, enabled) VALUES "
        "('b', 'second', '10.0.0.2', 5760, 'tcp', 1), ('a', 'first', '127.0.0.1', 14550, 'udp', 0), "
        "('c', 'third', 'gcs.local', 14551, 'udp', 7)");
    auto endpoints = load_endpoints(*database_->lock());
    ASSERT_TRUE(endpoints) << endpoints.error();
    ASSERT_EQ(endpoints->size(), 3u);
    const auto& b = (*endpoints)[0];
    EXPECT_EQ(b.id, "b");
    EXPECT_EQ(b.name, "second");
    EXPECT_EQ(b.host, "10.0.0.2");
    EXPECT_EQ(b.port, 5760);
    EXPECT_EQ(b.protocol, "tcp");
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ((*endpoints)[1].id, "a");
    EXPECT_FALSE((*endpoints)[1].enabled);  // loaded although disabled
    EXPECT_TRUE((*endpoints)[2].enabled);   // any non-zero value

    // 2147483648 is one above the highest 32-bit value. A single unreadable row fails the whole
    // load; the two good endpoints are not returned without it.
    exec("UPDATE telemetry_endpoints SET port = 2147483648 WHERE id = 'c'");
    EXPECT_FALSE(load_endpoints(*database_->lock()));
}

}  // namespace
}  // namespace brix::telemetry
