#pragma once

#include "data/controllers/DatabaseController.h"

// Reads the statement slots of a controller's two connections.
class DatabaseControllerTestPeer {
public:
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
