// Linked into the framework's LV2 manifest helper in address-sanitizer builds. The helper makes the plug-in and its
// editor once and exits without running a message loop, so the editor's deferred start-up calls are never delivered
// and stay allocated to the end: a leak check at its exit would fail the build on memory the process lets go anyway.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
