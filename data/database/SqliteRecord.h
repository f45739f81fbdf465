#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3_stmt;

// Outcome of one wrapper call: the SQLite result code (SQLITE_OK when the call succeeded, also
// when a query matched nothing) and the connection's message taken right after the failure.
struct SqliteStatus {
    int code = 0;
    std::string message;

    bool ok() const { return code == 0; }
};

// One cell, kept with its storage type so that integers and reals lose nothing.
class SqliteCell {
public:
    enum Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

    SqliteCell() = default;
    static SqliteCell fromColumn(sqlite3_stmt* statement, int column);
    static SqliteCell integer(int64_t value);
    static SqliteCell real(double value);
    static SqliteCell text(std::string value);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Null; }
    // Integers in decimal, reals in their shortest exact form, "<blob>" for a blob, "" for NULL.
    std::string text() const;
    // Texts convert like strtoll / strtod; reals truncate toward zero.
    int64_t toInt64() const;
    double toDouble() const;
    bool toBool() const { return toInt64() != 0; }

private:
    Type m_type = Null;
    int64_t m_integer = 0;
    double m_real = 0.0;
    std::string m_text;
};

class SqliteRecord {
public:
    explicit SqliteRecord(int columnsCount);

    int getColumnsCount() const { return static_cast<int>(m_columns.size()); }
    const SqliteCell& operator[](int column) const;
    SqliteCell& operator[](int column);

private:
    std::vector<SqliteCell> m_columns;
};

// Every row of a statement, materialised. Stepping stops at the first error: a statement is never
// stepped again after an error (SQLite would start it over and repeat rows), and a busy database
// is retried only before the first row.
class SqliteRecordSet {
public:
    SqliteRecordSet() = default;
    // Steps the statement to its end (an empty set for a null statement).
    explicit SqliteRecordSet(sqlite3_stmt* statement);

    int getRecordsCount() const { return static_cast<int>(m_records.size()); }
    const SqliteRecord& operator[](int record) const;
    const SqliteStatus& status() const { return m_status; }
    bool failed() const { return !m_status.ok(); }

private:
    bool nextRecord(sqlite3_stmt* statement);

    std::vector<SqliteRecord> m_records;
    SqliteStatus m_status;
};
