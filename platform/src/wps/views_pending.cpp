// Stand-ins until views.cpp (settings notebook, popup menus) lands: weak, so
// the real ones take their place as soon as they are built in.
#include "wps/runtime.h"

namespace kv::wps {

__attribute__((weak)) HWND OpenSettings(WPObject*) { return 0; }
__attribute__((weak)) ULONG InsertSettingsPage(WPObject*, HWND, PPAGEINFO) { return 0; }
__attribute__((weak)) ULONG AddGeneralPage(WPObject*, HWND) { return 0; }
__attribute__((weak)) ULONG MenuEntriesOf(WPObject*) { return 0; }
__attribute__((weak)) HWND DisplayMenu(WPObject*, HWND, HWND, const POINTL*, ULONG) { return 0; }
__attribute__((weak)) BOOL InsertPopupMenuItems(HWND, ULONG, HMODULE, ULONG, ULONG) { return FALSE; }
__attribute__((weak)) BOOL RunMenuChoice(WPObject*, HWND, ULONG) { return FALSE; }
__attribute__((weak)) const ShellHooks& Hooks() {
    static ShellHooks none;
    return none;
}
__attribute__((weak)) void SetShellHooks(ShellHooks) {}

}  // namespace kv::wps
