// Another process of the machine: wakes the object of the handle on its
// command line, prints its title, count and note, bumps the count and saves.
#include <cstdio>
#include <cstdlib>

#include "kv/wps.h"
#include "os2.h"
#include "os2/wpfolder.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HOBJECT h = static_cast<HOBJECT>(std::strtoul(argv[1], nullptr, 10));
    WPObject* o = kv::wps::ObjectFromHandle(h);
    if (!o) {
        std::fprintf(stderr, "no object %s\n", argv[1]);
        return 1;
    }
    SOMClass* cls = somGetClass(o);
    auto count = reinterpret_cast<ULONG(SOMLINK*)(WPObject*)>(somResolveByName(cls, "Count"));
    auto bump = reinterpret_cast<void(SOMLINK*)(WPObject*)>(somResolveByName(cls, "Bump"));
    HMODULE hmod = 0;
    PFN note = nullptr;
    if (!count || !bump || DosQueryModuleHandle("KVTEST", &hmod) != NO_ERROR ||
        DosQueryProcAddr(hmod, 0, "KvTestNote", &note) != NO_ERROR)
        return 1;
    std::printf("%s %u %s\n", _wpQueryTitle(o), static_cast<unsigned>(count(o)),
                reinterpret_cast<const char* (*)(WPObject*)>(reinterpret_cast<void (*)()>(note))(o));
    bump(o);
    if (!_wpSaveImmediate(o)) return 1;
    kv::wps::ShutdownRuntime();
    return 0;
}
