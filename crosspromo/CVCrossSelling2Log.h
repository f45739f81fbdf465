#pragma once

namespace cvcs2 {

// The library writes diagnostics only while this flag is on; nothing in the program turns it on.
// Threads: any.
bool isLogEnabled();
void setLogEnabled(bool enabled);

}  // namespace cvcs2
