// Leak-checker suppressions for the common tests: attaching to a new device keeps the
// previous device's name alive on purpose (callers may still hold it).
extern "C" const char* __lsan_default_suppressions() { return "leak:PlatAttachDevice\n"; }
