#pragma once

namespace cvcs2 {

// The library writes diagnostics only while this flag is on; nothing in the program turns it on.
// Threads: any.
bool isLogEnabled();
void setLogEnabled(bool enabled);

// A diagnostic line (platform::Log's warning level), written only while the flag is on.
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cvcs2
