/*
 * Lets tests look into a DatabaseController, each look taking the lock of the connection it reads:
 * m_readMutex for the read-only one, lock() for the other. preparedCount takes and drops that lock
 * once per slot, so its total is no snapshot if another thread prepares statements meanwhile.
 */
#pragma once

#include "data/controllers/DatabaseController.h"

// Reads the statement slots and page caches of a controller's two connections.
class DatabaseControllerTestPeer {
public:
    // Bytes of the read-only connection's page cache (-1 without one).
    static int readCacheBytes(DatabaseController& c) {
        std::lock_guard guard(c.m_readMutex);
        if (!c.m_pReadFile || !c.m_pReadFile->handle()) return -1;
        int used = 0, highest = 0;
        // The final 0 leaves SQLite's high-water mark unreset, so looking changes nothing.
        sqlite3_db_status(c.m_pReadFile->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        return used;
    }
    static bool prepared(DatabaseController& c, DatabaseController::Statement slot) {
        auto guard = c.lock();
        return c.m_statements[slot] != nullptr;
    }
    static bool readPrepared(DatabaseController& c, DatabaseController::Statement slot) {
        std::lock_guard guard(c.m_readMutex);
        return c.m_readStatements[slot] != nullptr;
    }
    static int preparedCount(DatabaseController& c, bool read = false) {
        int count = 0;
        for (int s = 0; s < DatabaseController::StatementCount; ++s) {
            auto slot = static_cast<DatabaseController::Statement>(s);
            count += (read ? readPrepared(c, slot) : prepared(c, slot)) ? 1 : 0;
        }
        return count;
    }
};
