// Built into every test executable that links the test support library (an INTERFACE source): the
// sanitizer hooks must live in the executable itself, and CI's plain TSAN_OPTIONS and ASAN_OPTIONS
// then apply them without a suppressions file. One definition for the whole project.
//
// - Boost.Lockfree's queue recycles nodes through a free list that writes a node's link without
//   an atomic while a popping thread may still read it; the pop then fails its tagged
//   compare-and-swap and retries. ThreadSanitizer cannot see that check.
// - Boost.Regex hands its matcher's state blocks between threads through a cache of its compiled
//   library, whose atomics ThreadSanitizer cannot see. Where the debug information has no inline
//   frames the state functions fold into the matcher's entry points, so those are named too.
// - cpp-httplib, GLib, GStreamer, libpulse and Qt are not built with ThreadSanitizer (Qt's own
//   thread pool scales and converts images): the
//   happens-before of their own atomics is invisible to it, so it reports races and lock-order
//   cycles wholly inside them. Our code calling into them is still checked.
// - GLib keeps process-wide allocations (type system, plugin registry) to the end.
// - The web engine library (the analytics page) keeps some of its allocations, and fontconfig objects
//   it asked for, past the page's end; fontconfig is built without frame pointers, so those stacks
//   end inside it.

extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::lockfree::detail::freelist_stack\n"
           "race:boost::re_detail_*::save_state_init\n"
           "race:boost::re_detail_*::saved_state\n"
           "race:boost::re_detail_*::perl_matcher*::find_imp\n"
           "race:boost::re_detail_*::perl_matcher*::match_imp\n"
           "called_from_lib:libcpp-httplib.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgst\n"
           "race:libsoup\n"
           "race:libpulse\n"
           "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:pa_mutex_lock\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libgst\n"
           "deadlock:libsoup\n"
           "deadlock:libpulse\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgst\n"
           "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
