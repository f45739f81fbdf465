/*
 * Copies the rows of a stepped statement into cells that live on without it. SqliteRecordSet steps
 * the statement, makes one SqliteRecord per row and fills it through SqliteCell::fromColumn, which
 * keeps SQLite's storage type. Conversion to text or numbers waits until a cell is asked for. An
 * error ends the stepping and stays in the set's status, so check failed() before trusting the
 * number of rows.
 */
#include "data/database/SqliteRecord.h"

#include <sqlite3.h>

#include <cassert>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

// The statement must be standing on a row. The type is asked first because SQLite leaves it
// undefined once a value has been converted.
SqliteCell SqliteCell::fromColumn(sqlite3_stmt* statement, int column) {
    SqliteCell cell;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        cell.m_type = Integer;
        cell.m_integer = sqlite3_column_int64(statement, column);
        break;
    case SQLITE_FLOAT:
        cell.m_type = Real;
        cell.m_real = sqlite3_column_double(statement, column);
        break;
    case SQLITE_TEXT: {
        cell.m_type = Text;
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // The length is asked after the text, the order SQLite advises, and it keeps any zero
        // bytes inside the text.
        cell.m_text.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        break;
    }
    case SQLITE_BLOB:
        // Only the type is noted; the bytes of a blob are not copied.
        cell.m_type = Blob;
        break;
    default:
        cell.m_type = Null;
        break;
    }
    return cell;
}

SqliteCell SqliteCell::integer(int64_t value) {
    SqliteCell cell;
    cell.m_type = Integer;
    cell.m_integer = value;
    return cell;
}

SqliteCell SqliteCell::real(double value) {
    SqliteCell cell;
    cell.m_type = Real;
    cell.m_real = value;
    return cell;
}

SqliteCell SqliteCell::text(std::string value) {
    SqliteCell cell;
    cell.m_type = Text;
    cell.m_text = std::move(value);
    return cell;
}

std::string SqliteCell::text() const {
    switch (m_type) {
    case Integer: return std::to_string(m_integer);
    case Real: {
        char buffer[64];
        // The shortest form that reads back as the same value: 0.1 gives "0.1" and 10.0 gives
        // "10". It needs far less than 64 characters.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_real);
        return std::string(buffer, result.ptr);
    }
    case Text: return m_text;
    case Blob: return "<blob>";
    case Null: break;
    }
    return "";
}

int64_t SqliteCell::toInt64() const {
    switch (m_type) {
    case Integer: return m_integer;
    case Real:
        // Out-of-range reals saturate instead of overflowing.
        if (m_real >= 9.2233720368547758e18) return INT64_MAX;
        // The limits are 2^63 and -2^63. INT64_MAX has no exact double, so the upper test uses the
        // next value above it.
        if (m_real <= -9.2233720368547758e18) return INT64_MIN;
        // 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(m_real);
    // Leading digits count and the rest is ignored: "12abc" gives 12, "abc" gives 0.
    case Text: return std::strtoll(m_text.c_str(), nullptr, 10);
    default: return 0;
    }
}

double SqliteCell::toDouble() const {
    switch (m_type) {
    // Exact up to 2^53; larger integers may be rounded.
    case Integer: return static_cast<double>(m_integer);
    case Real: return m_real;
    case Text: return std::strtod(m_text.c_str(), nullptr);
    default: return 0.0;
    }
}

SqliteRecord::SqliteRecord(int columnsCount) : m_columns(static_cast<size_t>(columnsCount > 0 ? columnsCount : 0)) {}

// The range is checked by assert alone, so with NDEBUG the caller must keep the column below
// getColumnsCount().
const SqliteCell& SqliteRecord::operator[](int column) const {
    assert(column >= 0 && getColumnsCount() > column && "m_columnsCount > column");
    return m_columns[static_cast<size_t>(column)];
}

SqliteCell& SqliteRecord::operator[](int column) {
    assert(column >= 0 && getColumnsCount() > column && "m_columnsCount > column");
    return m_columns[static_cast<size_t>(column)];
}

// Runs the statement but neither resets nor finalizes it; that is left to the caller.
SqliteRecordSet::SqliteRecordSet(sqlite3_stmt* statement) {
    if (!statement) return;
    while (nextRecord(statement)) {
    }
}

const SqliteRecord& SqliteRecordSet::operator[](int record) const {
    assert(record >= 0 && getRecordsCount() > record && "m_recordsCount > record");
    return m_records[static_cast<size_t>(record)];
}

// Adds one row and returns true; false means either the end or an error, and only m_status tells
// which.
bool SqliteRecordSet::nextRecord(sqlite3_stmt* statement) {
    for (int busyAttempts = 0;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            int columns = sqlite3_column_count(statement);
            SqliteRecord record(columns);
            for (int c = 0; c < columns; ++c) record[c] = SqliteCell::fromColumn(statement, c);
            m_records.push_back(std::move(record));
            return true;
        }
        if (rc == SQLITE_DONE) return false;
        // A busy answer before any row can be tried again; after a row, stepping again would
        // restart the statement.
        if ((rc & 0xff) == SQLITE_BUSY && m_records.empty() && ++busyAttempts < 3) {
            // The third busy answer is no longer retried, so there are at most three steps with
            // two pauses between them.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        m_status.code = rc;
        m_status.message = sqlite3_errmsg(sqlite3_db_handle(statement));
        return false;
    }
}
