#pragma once

#include "data/controllers/DatabaseController.h"

// Reads the statement slots of a controller.
class DatabaseControllerTestPeer {
public:
    static bool prepared(DatabaseController& c, DatabaseController::Statement slot) {
        auto guard = c.lock();
        return c.m_statements[slot] != nullptr;
    }
    static int preparedCount(DatabaseController& c) {
        int count = 0;
        for (int s = 0; s < DatabaseController::StatementCount; ++s)
            count += prepared(c, static_cast<DatabaseController::Statement>(s)) ? 1 : 0;
        return count;
    }
};
