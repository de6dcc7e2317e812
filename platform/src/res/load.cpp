// The parsed forms PM makes windows of: a resource's bytes through its
// reader (res/blob.cpp). A resource that is missing or does not parse
// gives false and leaves the caller's record as it was.
#include "kv/resource.h"
#include "kv/trace.h"
#include "os2/errors.h"
#include "res/registry.h"

namespace kv::res {
namespace {

// The shared path of the loaders below. The parser runs inside FindResource's callback, because
// the span points into the module's own bytes and is only sure to stay readable while that
// callback runs. The two failures stay apart in the trace: a bad rc means the parser never ran,
// while NO_ERROR with parsed still false means the bytes were found but refused.
template <typename Parse>
bool Load(HMODULE hmod, ULONG type, ULONG id, Parse parse) {
    bool parsed = false;
    APIRET rc = FindResource(hmod, type, id, [&](blob::Bytes bytes) { parsed = parse(bytes); });
    if (rc != NO_ERROR) {
        KV_TRACE(Module, "kv::res: module %u has no resource %u of type %u (rc %u)", hmod, id, type, rc);
        return false;
    }
    if (!parsed) KV_TRACE(Module, "kv::res: resource %u of type %u of module %u is damaged", id, type, hmod);
    return parsed;
}

}  // namespace

bool LoadDialog(HMODULE hmod, ULONG id, DialogTemplate& out) {
    return Load(hmod, RT_DIALOG, id, [&](blob::Bytes b) { return blob::ParseDialog(b, out); });
}

bool LoadMenu(HMODULE hmod, ULONG id, MenuTemplate& out) {
    return Load(hmod, RT_MENU, id, [&](blob::Bytes b) { return blob::ParseMenu(b, out); });
}

bool LoadString(HMODULE hmod, ULONG id, std::string& out) {
    return Load(hmod, RT_STRING, id, [&](blob::Bytes b) { return blob::ParseText(b, RT_STRING, out); });
}

bool LoadMessage(HMODULE hmod, ULONG id, std::string& out) {
    return Load(hmod, RT_MESSAGE, id, [&](blob::Bytes b) { return blob::ParseText(b, RT_MESSAGE, out); });
}

bool LoadHelpTable(HMODULE hmod, ULONG id, std::vector<HelpTableEntry>& out) {
    return Load(hmod, RT_HELPTABLE, id, [&](blob::Bytes b) { return blob::ParseHelpTable(b, out); });
}

bool LoadHelpSubtable(HMODULE hmod, ULONG id, std::vector<HelpSubtableEntry>& out) {
    return Load(hmod, RT_HELPSUBTABLE, id, [&](blob::Bytes b) { return blob::ParseHelpSubtable(b, out); });
}

// The caller chooses the type, so it serves twice: as the lookup key and as the type the blob must
// name. ParseText takes 16 bits, so a wider type is refused before the cast; 0x10006 would
// otherwise be cut to 6.
bool LoadGlyph(HMODULE hmod, ULONG type, ULONG id, std::string& out) {
    if (type > 0xFFFF) return false;
    auto t = static_cast<std::uint16_t>(type);
    return Load(hmod, type, id, [&](blob::Bytes b) { return blob::ParseText(b, t, out); });
}

}  // namespace kv::res
