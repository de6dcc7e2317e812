// The classes of the PM layer: the standard ones (frame, static, button,
// entry field, ...) registered at the first WinInitialize, and the
// programs' own. A standard class is named by its number, "#3".
#include <cstdint>
#include <string>

#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {

std::string ClassName(PCSZ pszClass) {
    auto value = reinterpret_cast<std::uintptr_t>(pszClass);
    if (value >= 0xffff0000u && value <= 0xffffffffu) return "#" + std::to_string(value & 0xffff);
    if (!pszClass) return std::string();
    return std::string(pszClass);
}

namespace {

void Standard(const char* name, PFNWP proc, ULONG style, ULONG cbWindowData) {
    auto cls = std::make_shared<ClassInfo>();
    cls->name = name;
    cls->proc = proc;
    cls->style = style;
    cls->cbWindowData = cbWindowData;
    S().classes[name] = cls;
}

}  // namespace

void RegisterStandardClasses() {
    if (S().classes.count("#1")) return;
    Standard("#1", FrameProc, CS_FRAME, 8);
    Standard("#3", ButtonProc, 0, 8);
    Standard("#5", StaticProc, 0, 8);
    for (const auto& [name, proc] : ExtraControls()) Standard(name, proc, 0, 8);
}

}  // namespace kv::pm
