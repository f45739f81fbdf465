// Built into every test executable that links the test support library (an INTERFACE source), so
// that CI's plain TSAN_OPTIONS and ASAN_OPTIONS apply them without a suppressions file.
//
// GLib, GStreamer and libpulse are not built with ThreadSanitizer: the happens-before of their own atomics is
// invisible to it, so it reports races and lock-order cycles wholly inside them. GLib also keeps
// process-wide allocations (type system, plugin registry) to the end. Our code calling into them
// is still checked.

extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgst\n"
           "race:libsoup\n"
           "race:libpulse\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libgst\n"
           "deadlock:libsoup\n"
           "deadlock:libpulse\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgst\n";
}
