/*
 * Runs two connections to one file on two threads and checks that both inserts arrive. The atomic
 * flag fixes the order: the main thread writes only once the other holds its exclusive transaction
 * with a row inside.
 */
#include "data/database/SqliteFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

// A second running copy of the program shares the file: a write waits for the other
// connection's transaction instead of failing at once.
TEST(SqliteBusy, WriteWaitsForAnotherConnectionsTransaction) {
    testsupport::TempDir dir("sqlite-busy");
    std::string path = dir.file("shared.sqlite");
    SqliteFile first;
    ASSERT_TRUE(first.open(path, false));
    ASSERT_TRUE(first.exec("CREATE TABLE t(x);"));

    std::atomic<bool> locked{false};
    std::thread holder([&] {
        SqliteFile second;
        ASSERT_TRUE(second.open(path, false));
        ASSERT_TRUE(second.beginExclusiveTransaction());
        ASSERT_TRUE(second.execute("INSERT INTO t(x) VALUES(1)", {}));
        locked = true;
        // Keeps the transaction open long enough for the main thread's insert to meet it; the hold
        // must stay shorter than the wait SqliteFile allows.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(second.commitTransaction());
        second.close();
    });
    while (!locked) std::this_thread::yield();
    SqliteStatus status;
    EXPECT_TRUE(first.execute("INSERT INTO t(x) VALUES(2)", {}, &status)) << status.message;
    // The thread uses this function's locals by reference, so it must end before they do.
    holder.join();
    auto rows = first.query("SELECT x FROM t ORDER BY x", {});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->getRecordsCount(), 2);
}
