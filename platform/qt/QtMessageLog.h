#pragma once

namespace platform {

// Qt's own messages (qt.qpa.* remarks on the X server, warnings of its classes) go to the log
// instead of straight to standard error: debug and info ones as debug lines, warnings and
// critical ones as warnings (the system log); a fatal one as an error before Qt aborts.
// For the program's main(), before the application object is made.
//
// Threads: any (Qt calls the handler on the thread that logs).
void routeQtMessagesToLog();

}  // namespace platform
