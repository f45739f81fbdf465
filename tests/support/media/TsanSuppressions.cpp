// Compiled into every test executable (an interface source of the test support library).
//
// Boost.Lockfree's queue recycles nodes through a free list that writes a node's link without an
// atomic while a popping thread may still read it; the pop then fails its tagged compare-and-swap
// and retries. ThreadSanitizer cannot see that check and reports the recycled write.
extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::lockfree::detail::freelist_stack\n";
}
