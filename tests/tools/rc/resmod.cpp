// A module whose resources come from resmod.rc; loaded as RESMOD.DLL.
extern "C" __attribute__((visibility("default"))) int ResModVersion() { return 1; }
