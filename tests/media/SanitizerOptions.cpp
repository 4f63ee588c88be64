// The media code reports an allocation it cannot make as a failure; let the
// sanitizers hand it a null pointer instead of stopping the test, so those
// paths can be tested with absurd sizes.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}
