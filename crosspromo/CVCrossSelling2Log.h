#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"

#include <memory>

namespace cvcs2 {

// The library writes diagnostics only while this flag is on; nothing in the program turns it on.
// Threads: any.
bool isLogEnabled();
void setLogEnabled(bool enabled);

// A diagnostic line (platform::Log's warning level), written only while the flag is on.
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The platform layer the library calls (property lists, the HTTP layer, the main queue) logs
// through platform::Log, which the program shares; these hold its lines to the flag above on the
// library's threads only, never on the program's own work.
//
// Every line logged on the queue's thread follows the flag from now on: for the queues the
// library makes and uses alone, called right after making them.
void gateQueue(const std::shared_ptr<platform::SerialQueue>& queue);
// While it exists, lines logged on this thread follow the flag: for the library's work on the
// program's (main) thread.
class LogScope : public platform::Log::GateScope {
public:
    LogScope() : platform::Log::GateScope(&isLogEnabled) {}
};
// A task for the main queue that runs under a LogScope.
void onMainQueue(platform::Task task);

}  // namespace cvcs2
