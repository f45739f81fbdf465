/*
 * Keeps one SQLite connection and runs SQL on it, handing back rows that the caller owns and
 * failures as a status taken while they are fresh. SQL text goes through prepare, bindArguments, a
 * step and finalize; the overloads that take text wrap those that take a statement, which stays
 * with its caller. A statement is reset before its arguments are bound and again after a run, so a
 * prepared one can be used many times. The connection must be opened first: without it prepare and
 * exec report misuse.
 */
#include "data/database/SqliteFile.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// How often close, prepare and exec try before they accept a busy answer. A try that waits for a
// lock may already have used up the time-out below, so a loop can last several seconds.
constexpr int kAttempts = 3;
// A second running copy of the program may hold the file for a moment.
constexpr int kBusyTimeoutMs = 2000;

void busyPause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, which is SQLITE_BUSY.
bool isBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY; }

// A null status means the caller does not want the details, so the helpers can be called without a
// check.
void setStatus(SqliteStatus* status, int code, std::string message) {
    if (!status) return;
    status->code = code;
    status->message = std::move(message);
}

void setOk(SqliteStatus* status) { setStatus(status, SQLITE_OK, ""); }

// The message belongs to the latest call on the connection, so this has to run before the
// connection is used again or closed. Without a connection only the general text for the code is
// available.
void setFromConnection(SqliteStatus* status, sqlite3* db, int code) {
    setStatus(status, code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// SQL side of SqliteDistance. It is registered for exactly four arguments, so SQLite turns away
// other counts and the array is filled whenever the loop ends. One NULL coordinate makes the whole
// result NULL, not a distance from zero.
void distanceFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    double values[4];
    for (int i = 0; i < argc && i < 4; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        values[i] = sqlite3_value_double(argv[i]);
    }
    sqlite3_result_double(context, SqliteDistance(values[0], values[1], values[2], values[3]));
}

int traceCallback(unsigned type, void*, void*, void* x) {
    // The statement text without its bound values (or a comment naming a trigger).
    if (type == SQLITE_TRACE_STMT) platform::Log::info(">>> %s", x ? static_cast<const char*>(x) : "");
    return 0;
}

}  // namespace

double SqliteDistance(double lat1, double lon1, double lat2, double lon2) {
    // Degrees to radians. One degree of latitude on the same meridian comes to 6378.1 *
    // 0.01745327, about 111.32 km.
    constexpr double k = 0.01745327;
    constexpr double R = 6378.1;
    // Near a cosine of 1 the arc cosine magnifies rounding errors, so equal points are answered
    // with an exact zero.
    if (lat1 == lat2 && lon1 == lon2) return 0.0;
    double c = std::cos(k * lon2 - k * lon1) * std::cos(k * lat2) * std::cos(k * lat1) +
               std::sin(k * lat2) * std::sin(k * lat1);
    // Rounding can put the cosine a hair outside [-1, 1] for identical or antipodal points.
    return R * std::acos(std::clamp(c, -1.0, 1.0));
}

SqliteFile::~SqliteFile() {
    if (m_pDb) close();
}

// Uses a local handle until every step has succeeded. A failed open therefore leaves the object
// closed, never with a connection that lacks the time-out or the "distance" function.
bool SqliteFile::open(const std::string& path, int flags, bool trace, SqliteStatus* status) {
    if (m_pDb) close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        setFromConnection(status, db, rc);
        // SQLite usually returns a handle even when opening fails, and it must be closed. The
        // status is filled first because the message goes away with the handle.
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The deterministic flag promises equal results for equal arguments, which holds because
    // SqliteDistance reads nothing but its parameters.
    rc = sqlite3_create_function(db, "distance", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, distanceFunction,
                                 nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setFromConnection(status, db, rc);
        sqlite3_close(db);
        return false;
    }
    if (trace) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceCallback, nullptr);
    m_pDb = db;
    m_open = true;
    setOk(status);
    return true;
}

bool SqliteFile::open(const std::string& path, bool trace, SqliteStatus* status) {
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, trace, status);
}

// May be called repeatedly. Afterwards the object holds no connection, whatever SQLite answered,
// but statements prepared on it must still be finalized by their holders.
void SqliteFile::close() {
    m_open = false;
    if (!m_pDb) return;
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // sqlite3_close refuses with a busy code while statements are unfinalized and leaves the
        // connection usable, so trying again is allowed.
        rc = sqlite3_close(m_pDb);
        if (!isBusy(rc)) break;
        busyPause();
    }
    // Statements still open: the connection closes when the last one is finalized.
    if (isBusy(rc)) sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
}

// The caller owns the returned statement and must pass it to finalize.
sqlite3_stmt* SqliteFile::prepare(const std::string& sql, SqliteStatus* status) {
    if (!m_pDb) {
        setStatus(status, SQLITE_MISUSE, "database not open");
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The tail pointer is null, so text after the first statement is silently ignored; exec is
        // the call for several statements.
        rc = sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &statement, nullptr);
        if (!isBusy(rc)) break;
        busyPause();
    }
    if (rc != SQLITE_OK) {
        setFromConnection(status, m_pDb, rc);
        return nullptr;
    }
    // Empty text or a lone comment compiles successfully to no statement. It is turned into an
    // error here so that a null result never comes with an OK status.
    if (!statement) {
        setStatus(status, SQLITE_ERROR, "no SQL statement in text");
        return nullptr;
    }
    setOk(status);
    return statement;
}

void SqliteFile::finalize(sqlite3_stmt* statement) {
    if (statement) sqlite3_finalize(statement);
}

// The statement must be freshly reset, since SQLite refuses to bind to one in mid-run. Success
// leaves the status untouched; the callers set it after the run.
bool SqliteFile::bindArguments(sqlite3_stmt* statement, const SqliteArguments& arguments, SqliteStatus* status) {
    int count = sqlite3_bind_parameter_count(statement);
    // An exact match means that no parameter keeps a value from an earlier run or stays NULL
    // unnoticed.
    if (static_cast<size_t>(count) != arguments.size()) {
        setStatus(status, SQLITE_RANGE,
                  "statement has " + std::to_string(count) + " parameters, " + std::to_string(arguments.size()) +
                      " arguments given");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const SqliteArgument& argument = arguments[static_cast<size_t>(i)];
        int rc = SQLITE_OK;
        switch (argument.kind()) {
        // Parameters count from 1 and the vector from 0: arguments[0] goes to parameter 1.
        case SqliteArgument::Integer: rc = sqlite3_bind_int64(statement, i + 1, argument.integer()); break;
        case SqliteArgument::Real: rc = sqlite3_bind_double(statement, i + 1, argument.real()); break;
        case SqliteArgument::Text:
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the arguments need not outlive this
            // call.
            rc = sqlite3_bind_text64(statement, i + 1, argument.text().data(), argument.text().size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        if (rc != SQLITE_OK) {
            setFromConnection(status, sqlite3_db_handle(statement), rc);
            return false;
        }
    }
    return true;
}

std::unique_ptr<SqliteRecordSet> SqliteFile::query(const std::string& sql, const SqliteArguments& arguments,
                                                   SqliteStatus* status) {
    sqlite3_stmt* statement = prepare(sql, status);
    if (!statement) return nullptr;
    auto records = query(statement, arguments, status);
    // The rows are copies, so they stay valid once the statement is gone. This line is also
    // reached when the query failed.
    finalize(statement);
    return records;
}

std::unique_ptr<SqliteRecordSet> SqliteFile::query(sqlite3_stmt* statement, const SqliteArguments& arguments,
                                                   SqliteStatus* status) {
    if (!statement) {
        setStatus(status, SQLITE_MISUSE, "no statement");
        return nullptr;
    }
    sqlite3_reset(statement);
    if (!bindArguments(statement, arguments, status)) return nullptr;
    auto records = std::make_unique<SqliteRecordSet>(statement);
    // Leave no read transaction open between calls.
    sqlite3_reset(statement);
    // Rows read before an error are thrown away, so a caller never takes part of a result for the
    // whole.
    if (records->failed()) {
        if (status) *status = records->status();
        return nullptr;
    }
    setOk(status);
    if (records->getRecordsCount() == 0) return nullptr;
    return records;
}

bool SqliteFile::execute(sqlite3_stmt* statement, const SqliteArguments& arguments, SqliteStatus* status) {
    if (!statement) {
        setStatus(status, SQLITE_MISUSE, "no statement");
        return false;
    }
    sqlite3_reset(statement);
    if (!bindArguments(statement, arguments, status)) return false;
    // One step runs a statement that yields no rows to its end. A first row counts as misuse, and
    // the reset below abandons the rest.
    int rc = sqlite3_step(statement);
    bool done = rc == SQLITE_DONE;
    if (done) {
        setOk(status);
    } else if (rc == SQLITE_ROW) {
        setStatus(status, SQLITE_MISUSE, "statement returned rows");
    } else {
        // Read before the reset below, which is itself a call on the connection and could replace
        // the message.
        setFromConnection(status, sqlite3_db_handle(statement), rc);
    }
    sqlite3_reset(statement);
    return done;
}

bool SqliteFile::execute(const std::string& sql, const SqliteArguments& arguments, SqliteStatus* status) {
    sqlite3_stmt* statement = prepare(sql, status);
    if (!statement) return false;
    bool done = execute(statement, arguments, status);
    finalize(statement);
    return done;
}

bool SqliteFile::exec(const std::string& sql, SqliteStatus* status) {
    if (!m_pDb) {
        setStatus(status, SQLITE_MISUSE, "database not open");
        return false;
    }
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        rc = sqlite3_exec(m_pDb, sql.c_str(), nullptr, nullptr, nullptr);
        if (!isBusy(rc)) break;
        busyPause();
    }
    if (rc != SQLITE_OK) {
        setFromConnection(status, m_pDb, rc);
        return false;
    }
    setOk(status);
    return true;
}

bool SqliteFile::executeScript(const std::string& path, SqliteStatus* status) {
    const auto text = platform::readFile(path);
    if (!text) {
        platform::Log::error("RNVSqliteFile: Unable to open script file!");
        setStatus(status, SQLITE_CANTOPEN, "unable to open script file");
        return false;
    }
    if (!m_pDb) {
        setStatus(status, SQLITE_MISUSE, "database not open");
        return false;
    }
    // Lines keep their ends so "--" comments end where they should; the script runs whole or not
    // at all.
    if (!exec("SAVEPOINT executeScript;", status)) return false;
    if (!exec(*text, status)) {
        // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE must follow. No
        // status is passed, which keeps the script's own error for the caller.
        exec("ROLLBACK TO executeScript; RELEASE executeScript;");
        return false;
    }
    // Outside another transaction this release is the commit, so it can fail like one.
    if (!exec("RELEASE executeScript;", status)) {
        exec("ROLLBACK TO executeScript; RELEASE executeScript;");
        return false;
    }
    return true;
}

// Takes the write lock at once, while a deferred transaction waits for its first read or write.
// Neither can be started inside another transaction.
bool SqliteFile::beginExclusiveTransaction(SqliteStatus* status) {
    return execute("BEGIN EXCLUSIVE TRANSACTION;", {}, status);
}

bool SqliteFile::beginDeferredTransaction(SqliteStatus* status) {
    return execute("BEGIN DEFERRED TRANSACTION;", {}, status);
}

// If SQLite answers busy, the transaction is still open: the caller has to commit again or roll
// back.
bool SqliteFile::commitTransaction(SqliteStatus* status) { return execute("COMMIT TRANSACTION;", {}, status); }

bool SqliteFile::rollbackTransaction(SqliteStatus* status) { return execute("ROLLBACK TRANSACTION;", {}, status); }
