#pragma once

#include "data/database/SqliteArgument.h"
#include "data/database/SqliteRecord.h"

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection with a uniform busy rule, typed argument binding and materialised results.
// Every call can hand back its own result code and message (status), so a caller never reads the
// connection's last error, which may belong to another thread's call.
//
// Threads: the connection is opened in serialized mode, but a statement carries per-call state;
// the owner (DatabaseController) serialises every call with its own mutex.
class SqliteFile {
public:
    SqliteFile() = default;
    // Closes the connection if the owner has not.
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Opens with the given SQLite open flags, sets a busy time-out, registers "distance"; with
    // trace, writes ">>> <sql>\n" to standard error for every statement run.
    bool open(const std::string& path, int flags, bool trace, SqliteStatus* status = nullptr);
    // Read-write, create, full mutex.
    bool open(const std::string& path, bool trace, SqliteStatus* status = nullptr);
    void close();
    bool isOpen() const { return m_open; }

    // The first statement of the text, or null.
    sqlite3_stmt* prepare(const std::string& sql, SqliteStatus* status = nullptr);
    void finalize(sqlite3_stmt* statement);

    // Null when there is no row or the call failed; status tells the two apart.
    std::unique_ptr<SqliteRecordSet> query(const std::string& sql, const SqliteArguments& arguments,
                                           SqliteStatus* status = nullptr);
    std::unique_ptr<SqliteRecordSet> query(sqlite3_stmt* statement, const SqliteArguments& arguments,
                                           SqliteStatus* status = nullptr);
    // True when the statement ran to its end.
    bool execute(sqlite3_stmt* statement, const SqliteArguments& arguments, SqliteStatus* status = nullptr);
    bool execute(const std::string& sql, const SqliteArguments& arguments, SqliteStatus* status = nullptr);
    // Runs a text of one or more statements.
    bool exec(const std::string& sql, SqliteStatus* status = nullptr);
    // Runs a script file whole, in one transaction (a savepoint inside an open transaction).
    bool executeScript(const std::string& path, SqliteStatus* status = nullptr);

    bool beginExclusiveTransaction(SqliteStatus* status = nullptr);
    bool beginDeferredTransaction(SqliteStatus* status = nullptr);
    bool commitTransaction(SqliteStatus* status = nullptr);
    bool rollbackTransaction(SqliteStatus* status = nullptr);

    // The raw connection (null until opened).
    sqlite3* handle() const { return m_pDb; }

    // Binds one argument per parameter; fails when the counts differ.
    static bool bindArguments(sqlite3_stmt* statement, const SqliteArguments& arguments, SqliteStatus* status);

private:
    sqlite3* m_pDb = nullptr;
    bool m_open = false;
};

// The great-circle distance in kilometres used by the near-radios query, as registered under
// "distance"; exposed for tests.
double SqliteDistance(double lat1, double lon1, double lat2, double lon2);
