// Resource scripts are the compiler's outside input, and a module's
// resource bytes are the runtime's. A first byte 'b' fuzzes the runtime's
// readers: whatever they accept must be exactly what the compiler writes
// for the record they made (the layouts have one form). Anything else
// fuzzes the compiler with the rest as a script: it stops with a fault at a
// line of a file it read, or gives records whose bytes read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kv/resource.h"
#include "rc/blob.h"
#include "rc/compiler.h"
#include "res/blob.h"

namespace {

constexpr char kPlatformHeader[] =
    "#pragma once\n"
    "#define WS_VISIBLE 0x80000000UL\n"
    "#define WS_GROUP 0x00010000UL\n"
    "#define WC_BUTTON ((PSZ)(std::uintptr_t)0xffff0003u)\n"
    "#define MIS_TEXT 0x0001\n"
    "#define MIA_DISABLED 0x4000\n"
    "#define PP_FOREGROUNDCOLORINDEX 2L\n"
    "#define PP_FONTNAMESIZE 15L\n"
    "#define MPFROMP(p) ((MPARAM)(p))\n";
constexpr char kIdsHeader[] = "#ifndef IDS_H\n#define IDS_H\n#define IDD_MAIN 100\n#define APP \"Korvid\"\n#endif\n";

std::size_t Lines(const std::string& text) { return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

bool ReadBack(const kv::rc::Resource& r, kv::res::blob::Bytes bytes, kv::rc::Resource& back) {
    back = kv::rc::Resource{};
    back.type = r.type;
    back.id = r.id;
    switch (r.type) {
    case RT_DIALOG: return kv::res::blob::ParseDialog(bytes, back.dialog);
    case RT_MENU: return kv::res::blob::ParseMenu(bytes, back.menu);
    case RT_HELPTABLE: return kv::res::blob::ParseHelpTable(bytes, back.helpTable);
    case RT_HELPSUBTABLE: return kv::res::blob::ParseHelpSubtable(bytes, back.helpSubtable);
    default: return kv::res::blob::ParseText(bytes, r.type, back.text);
    }
}

void Readers(const std::uint8_t* data, std::size_t size) {
    kv::res::blob::Bytes bytes(data, size);
    for (std::uint16_t type : {RT_POINTER, RT_MENU, RT_DIALOG, RT_STRING, RT_MESSAGE, RT_HELPTABLE, RT_HELPSUBTABLE}) {
        kv::rc::Resource probe;
        probe.type = type;
        kv::rc::Resource back;
        if (!ReadBack(probe, bytes, back)) continue;
        auto again = kv::rc::Encode(back);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    }
}

void Compiler(const std::string& script) {
    kv::rc::MemoryFiles files;
    files.Add("/src/fuzz.rc", script);
    files.Add("/inc/ids.h", kIdsHeader);
    files.Add("/plat/os2.h", kPlatformHeader);
    kv::rc::Options options;
    options.includeDirs = {"/inc"};
    options.platformDir = "/plat";
    options.platformHeaders = {"/plat/os2.h"};
    kv::rc::Script out;
    kv::rc::Diagnostic error;
    if (!kv::rc::Compile("/src/fuzz.rc", options, files, out, error)) {
        const auto& at = error.where;
        std::size_t lines = at.file == "/src/fuzz.rc"  ? Lines(script)
                            : at.file == "/inc/ids.h"  ? Lines(kIdsHeader)
                            : at.file == "/plat/os2.h" ? Lines(kPlatformHeader)
                                                       : 0;
        if (error.message.empty() || at.line < 1 || static_cast<std::size_t>(at.line) > lines) std::abort();
        if (!out.resources.empty()) std::abort();
        return;
    }
    for (const auto& r : out.resources) {
        if (r.type == RT_POINTER && (r.text.empty() || r.text.size() > 2)) std::abort();
        auto bytes = kv::rc::Encode(r);
        kv::rc::Resource back;
        if (!ReadBack(r, bytes, back) || kv::rc::Encode(back) != bytes) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 'b') {
        Readers(data + 1, size - 1);
    } else {
        Compiler(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    }
    return 0;
}
