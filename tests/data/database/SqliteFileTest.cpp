/*
 * Pins down what SqliteFile promises its callers: values survive a round trip, failures come back
 * as a status code and message, and a null record set means either no rows or an error, which the
 * status tells apart. The parameterised tests run once in memory and once on a file, each on a
 * fresh table t made by SetUp. The remaining tests open their own databases for the distance
 * function, failed opening, tracing and read-only access, and check SqliteArgument alone without
 * one.
 */
#include "data/database/SqliteFile.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>

namespace {

// In-memory and file databases behave alike.
class SqliteFileContract : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The temporary folder exists in both variants, since the script test also needs it when
        // the database is in memory.
        path = GetParam() ? dir.file("contract.sqlite") : ":memory:";
        ASSERT_TRUE(file.open(path, false));
        ASSERT_TRUE(file.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT);"));
    }

    // Null for an empty table, so tests also use this to check that nothing was stored.
    std::unique_ptr<SqliteRecordSet> selectAll(SqliteStatus* status = nullptr) {
        return file.query("SELECT id, i, r, s FROM t ORDER BY id", {}, status);
    }

    testsupport::TempDir dir{"sqlite"};
    std::string path;
    SqliteFile file;
};

TEST_P(SqliteFileContract, CellsKeepTheirValues) {
    // 1 << 32 does not fit in 32 bits: cut to an int it would come back as 0.
    ASSERT_TRUE(file.execute("INSERT INTO t(i, r, s) VALUES(?, ?, ?)", {int64_t(1) << 32, 38.722252, "x"}));
    ASSERT_TRUE(file.exec("INSERT INTO t(i, r, s) VALUES(NULL, 2.5, NULL)"));
    SqliteStatus status;
    auto rows = selectAll(&status);
    ASSERT_TRUE(rows) << status.message;
    ASSERT_EQ(rows->getRecordsCount(), 2);
    const SqliteRecord& first = (*rows)[0];
    ASSERT_EQ(first.getColumnsCount(), 4);
    EXPECT_EQ(first[1].text(), "4294967296");
    EXPECT_EQ(first[1].toInt64(), 4294967296);
    EXPECT_EQ(first[2].toDouble(), 38.722252);
    EXPECT_EQ(first[2].text(), "38.722252");
    EXPECT_EQ(first[3].text(), "x");
    const SqliteRecord& second = (*rows)[1];
    // The text of a NULL is empty like that of an empty string; only isNull() tells them apart.
    EXPECT_EQ(second[1].text(), "");
    EXPECT_TRUE(second[1].isNull());
    EXPECT_EQ(second[2].text(), "2.5");
    EXPECT_EQ(second[3].text(), "");
}

TEST_P(SqliteFileContract, LongTextsRoundTripWhole) {
    // 5,000 characters with a two-byte character across the old 4,096 limit.
    std::string url = "http://example.invalid/" + std::string(4072, 'a') + "\xc3\xa9" + std::string(903, 'b');
    // Sizes are in bytes: 23 + 4072 + 2 + 903 = 5000. The two-byte character sits at offsets 4095
    // and 4096, so a cut after 4096 bytes would split it.
    ASSERT_GE(url.size(), 5000u);
    SqliteStatus status;
    ASSERT_TRUE(file.execute("INSERT INTO t(s) VALUES(?)", {url}, &status)) << status.message;
    auto rows = selectAll();
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0][3].text(), url);
}

TEST_P(SqliteFileContract, ArgumentCountMustMatchParameters) {
    SqliteStatus status;
    // Too few and too many arguments are both refused with SQLITE_RANGE. A missing one must not be
    // bound as NULL, which would insert a row; the last check would find it.
    EXPECT_FALSE(file.execute("INSERT INTO t(i, s) VALUES(?, ?)", {1}, &status));
    EXPECT_EQ(status.code, SQLITE_RANGE);
    EXPECT_FALSE(file.execute("INSERT INTO t(i) VALUES(?)", {1, 2}, &status));
    EXPECT_EQ(status.code, SQLITE_RANGE);
    EXPECT_FALSE(file.query("SELECT id FROM t WHERE i = ? AND s = ?", {1}, &status));
    EXPECT_EQ(status.code, SQLITE_RANGE);
    EXPECT_FALSE(selectAll()) << "nothing was inserted";
}

TEST_P(SqliteFileContract, QueryMatchingNothingIsNullWithCodeZero) {
    // Starts with an old error so that the test can see it being cleared. Code and message must
    // both be reset, as the null result alone looks like a failure.
    SqliteStatus status{SQLITE_ERROR, "stale"};
    EXPECT_FALSE(file.query("SELECT id FROM t WHERE i = ?", {5}, &status));
    EXPECT_EQ(status.code, SQLITE_OK);
    EXPECT_TRUE(status.message.empty());

    sqlite3_stmt* statement = file.prepare("SELECT id FROM t WHERE i = ?");
    ASSERT_TRUE(statement);
    // Dirties the status again, since the overload taking a prepared statement has to clear it as
    // well.
    status.code = SQLITE_ERROR;
    EXPECT_FALSE(file.query(statement, {5}, &status));
    EXPECT_EQ(status.code, SQLITE_OK);
    file.finalize(statement);
}

TEST_P(SqliteFileContract, ErrorOnSecondRowStopsWithoutRepeatingRows) {
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(file.execute("INSERT INTO t(i) VALUES(?)", {i}));
    // SQLite takes a plain function pointer, so the lambda cannot capture and its counter has to
    // be static. It is set to 0 on entry because this test runs once for each kind of database.
    static int calls = 0;
    calls = 0;
    auto failOnSecond = [](sqlite3_context* context, int, sqlite3_value** argv) {
        ++calls;
        if (sqlite3_value_int(argv[0]) == 2) {
            sqlite3_result_error(context, "row two", -1);
            return;
        }
        sqlite3_result_int(context, sqlite3_value_int(argv[0]));
    };
    ASSERT_EQ(sqlite3_create_function(file.handle(), "fail_on_two", 1, SQLITE_UTF8, nullptr, failOnSecond, nullptr,
                                      nullptr),
              SQLITE_OK);
    SqliteStatus status;
    EXPECT_FALSE(file.query("SELECT fail_on_two(i) FROM t ORDER BY id", {}, &status));
    EXPECT_EQ(status.code, SQLITE_ERROR);
    EXPECT_EQ(status.message, "row two");
    // One call for row 1 and one for row 2. Another step after the error would call the function
    // again and raise the count.
    EXPECT_EQ(calls, 2) << "the statement was stepped again after the error";

    // The same through a cached statement, which stays usable afterwards.
    sqlite3_stmt* statement = file.prepare("SELECT fail_on_two(i) FROM t WHERE i >= ? ORDER BY id");
    ASSERT_TRUE(statement);
    calls = 0;
    EXPECT_FALSE(file.query(statement, {1}, &status));
    EXPECT_EQ(calls, 2);
    // With 3 bound only the third row qualifies, so the function never meets 2. Success here shows
    // that the failed run left the statement reset and ready for new arguments.
    auto rows = file.query(statement, {3}, &status);
    ASSERT_TRUE(rows) << status.message;
    EXPECT_EQ(rows->getRecordsCount(), 1);
    file.finalize(statement);
}

TEST_P(SqliteFileContract, ScriptsRunWholeOrNotAtAll) {
    std::string script = dir.file("script.sql");
    // Puts comments before, inside and between statements and spreads statements over several
    // lines, so a reader that splits the script by line or drops a statement behind a comment
    // fails here.
    std::ofstream(script) << "-- leading comment\n"
                             "CREATE TABLE a(\n"
                             "    x INTEGER, -- trailing comment\n"
                             "    y TEXT\n"
                             ");\n"
                             "INSERT INTO a(x, y)\n"
                             "VALUES(1, 'one');\n"
                             "-- a comment before the last statement\n"
                             "CREATE TABLE b(z);\n";
    SqliteStatus status;
    ASSERT_TRUE(file.executeScript(script, &status)) << status.message;
    auto rows = file.query("SELECT x, y FROM a", {});
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0][1].text(), "one");
    EXPECT_TRUE(file.execute("INSERT INTO b(z) VALUES(1)", {})) << "the statement after the comments ran";

    std::string broken = dir.file("broken.sql");
    // The first two statements are valid and the third is not. Table c must still be missing
    // afterwards, which only holds if the script runs in one transaction.
    std::ofstream(broken) << "CREATE TABLE c(x);\nINSERT INTO c VALUES(1);\nCREATE TABLE oops(;\n";
    EXPECT_FALSE(file.executeScript(broken, &status));
    EXPECT_EQ(status.code, SQLITE_ERROR);
    EXPECT_NE(status.message.find("syntax error"), std::string::npos) << status.message;
    EXPECT_FALSE(file.query("SELECT name FROM sqlite_master WHERE name = 'c'", {})) << "rolled back";

    // Captured only now, so the text compared holds nothing from the scripts before.
    platform::Log::Capture capture;
    EXPECT_FALSE(file.executeScript(dir.file("missing.sql")));
    EXPECT_EQ(capture.text(), "RNVSqliteFile: Unable to open script file!\n");
}

TEST_P(SqliteFileContract, TransactionsAndExecuteResults) {
    ASSERT_TRUE(file.beginExclusiveTransaction());
    ASSERT_TRUE(file.execute("INSERT INTO t(i) VALUES(?)", {7}));
    ASSERT_TRUE(file.rollbackTransaction());
    // Null means no rows: the insert of 7 went with the rollback. After the commit below the same
    // call must find the row with 8.
    EXPECT_FALSE(selectAll());
    ASSERT_TRUE(file.beginDeferredTransaction());
    ASSERT_TRUE(file.execute("INSERT INTO t(i) VALUES(?)", {8}));
    ASSERT_TRUE(file.commitTransaction());
    EXPECT_TRUE(selectAll());

    SqliteStatus status;
    EXPECT_FALSE(file.execute("INSERT INTO missing VALUES(1)", {}, &status));
    EXPECT_EQ(status.code, SQLITE_ERROR);
    EXPECT_NE(status.message.find("no such table"), std::string::npos);
    // The casts choose the overload taking a prepared statement; a bare nullptr would not say
    // which is meant. A null statement counts as a failure, so a failed prepare can be passed
    // straight on.
    EXPECT_FALSE(file.execute(static_cast<sqlite3_stmt*>(nullptr), {}));
    EXPECT_FALSE(file.query(static_cast<sqlite3_stmt*>(nullptr), {}));
}

INSTANTIATE_TEST_SUITE_P(Databases, SqliteFileContract, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "File" : "InMemory"; });

TEST(SqliteFile, DistanceFunction) {
    SqliteFile file;
    ASSERT_TRUE(file.open(":memory:", false));
    // Pastes its arguments into the SQL as text, which lets the checks pass NULL. On a failed
    // query it records the failure and returns an empty cell, so the caller never indexes a null
    // record set.
    auto distance = [&](const std::string& args) {
        auto rows = file.query("SELECT distance(" + args + ")", {});
        EXPECT_TRUE(rows);
        return rows ? (*rows)[0][0] : SqliteCell();
    };
    // Arguments are latitude, longitude, latitude, longitude, and the result is in kilometres. One
    // degree along the equator gives 111.3187; 180 of them give about 20037, the half circle
    // expected further down.
    EXPECT_NEAR(distance("0, 0, 0, 1").toDouble(), 111.3187, 1e-3);
    for (double latitude : {-78.64, -45.0, -12.345678, 0.0, 1e-7, 33.3, 51.477, 78.64, 89.99}) {
        for (double longitude : {-179.9, 0.0, 13.404954, 120.5}) {
            auto same = file.query("SELECT distance(?, ?, ?, ?)", {latitude, longitude, latitude, longitude});
            ASSERT_TRUE(same);
            // For equal points rounding can push the cosine above 1, where acos gives NaN, and
            // SQLite turns a NaN result into NULL. The check for NULL comes first because a NULL
            // read as a number could pass for 0.
            EXPECT_FALSE((*same)[0][0].isNull()) << latitude << "," << longitude;
            EXPECT_EQ((*same)[0][0].toDouble(), 0.0) << latitude << "," << longitude;
        }
    }
    // Nearly identical points whose cosine rounds a hair above 1.
    auto near = file.query("SELECT distance(?, 0, ?, 0)", {-88.9733, -88.973299999999});
    ASSERT_TRUE(near);
    EXPECT_FALSE((*near)[0][0].isNull());
    EXPECT_NEAR((*near)[0][0].toDouble(), 0.0, 1e-3);
    // A NULL in each of the four positions in turn must make the result NULL, not count as
    // coordinate 0.
    for (const char* withNull : {"NULL, 0, 0, 1", "0, NULL, 0, 1", "0, 0, NULL, 1", "0, 0, 0, NULL"})
        EXPECT_TRUE(distance(withNull).isNull()) << withNull;
    EXPECT_NEAR(distance("0, 0, 0, 180").toDouble(), 20037, 1.0);
    // The opposite point of the globe: latitude 40 becomes -40 and longitude -3.7 + 180 = 176.3.
    // Here the cosine is near -1, the other end of the range acos accepts.
    EXPECT_NEAR(distance("40, -3.7, -40, 176.3").toDouble(), 20037, 1.0);

    // Deterministic, so it may appear in an index expression.
    EXPECT_TRUE(file.exec("CREATE TABLE p(a REAL, b REAL); CREATE INDEX p_d ON p(distance(a, b, 0, 0));"));
}

TEST(SqliteFile, OpenFailureAndTrace) {
    testsupport::TempDir dir("sqlite");
    SqliteFile file;
    SqliteStatus status;
    // SQLite creates a missing file but not missing folders, so this cannot open.
    EXPECT_FALSE(file.open(dir.file("no/such/folder/db.sqlite"), false, &status));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(status.code, SQLITE_CANTOPEN);
    EXPECT_FALSE(status.message.empty());
    // With no connection open, calls fail by their return value.
    EXPECT_FALSE(file.prepare("SELECT 1"));
    EXPECT_FALSE(file.exec("SELECT 1"));

    ASSERT_TRUE(file.open(dir.file("db.sqlite"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, &status));
    platform::Log::Capture capture;
    EXPECT_TRUE(file.query("SELECT ?", {"secret"}));
    // The trace shows the statement with its placeholder, so the bound value stays out of the log.
    EXPECT_EQ(capture.text(), ">>> SELECT ?\n");
    file.close();
    EXPECT_FALSE(file.isOpen());

    SqliteFile readOnly;
    ASSERT_TRUE(readOnly.open(dir.file("db.sqlite"), SQLITE_OPEN_READONLY, false));
    // Opening for reading succeeds; the refusal comes with the first write.
    EXPECT_FALSE(readOnly.exec("CREATE TABLE x(y)", &status));
    EXPECT_EQ(status.code, SQLITE_READONLY);
}

TEST(SqliteArgument, KindsAndTexts) {
    // An argument made without a value is of the Integer kind, and a null character pointer
    // becomes empty text.
    EXPECT_EQ(SqliteArgument().kind(), SqliteArgument::Integer);
    EXPECT_EQ(SqliteArgument(5).integer(), 5);
    EXPECT_EQ(SqliteArgument(int64_t(1) << 40).integer(), int64_t(1) << 40);
    EXPECT_EQ(SqliteArgument(2.5).kind(), SqliteArgument::Real);
    EXPECT_EQ(SqliteArgument(static_cast<const char*>(nullptr)).text(), "");
    // One character more than 4,096. The capture starts before the argument is made, so a message
    // logged while making or copying it would show.
    std::string text(4097, 'x');
    platform::Log::Capture capture;
    SqliteArgument argument(text);
    SqliteArgument copy;
    copy = argument;
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(copy.text(), text);
}

}  // namespace
