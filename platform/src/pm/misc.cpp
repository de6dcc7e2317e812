// Alarms, pointers, presentation parameters and the task list.
#include <algorithm>
#include <cstring>

#include "kv/pm.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "os2/dossys.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// Keeps two process-wide tables, the switch entries and the loaded pointer glyphs, and changes
// window colours and the current pointer in the shared state behind S(). These are touched under
// S().mutex, and the lock is given up before calls that send messages or draw. WinAddSwitchEntry
// and its siblings maintain the list, ShowTaskList turns it into a menu, and TaskListProc receives
// the chosen item and activates its window. Handles are plain numbers, with 0 for failure.
struct SwitchEntry {
    HSWITCH hsw;
    SWCNTRL control;
};

std::vector<SwitchEntry>& Switches() {
    // Allocated once and never freed, so the list stays usable while static objects are destroyed
    // at exit. Callers hold S().mutex for as long as they use the reference.
    static auto* v = new std::vector<SwitchEntry>;
    return *v;
}

std::map<HPOINTER, std::string>& Glyphs() {
    static auto* m = new std::map<HPOINTER, std::string>;
    return *m;
}

// The 16 colours as RGB, to take the nearest for an RGB parameter.
constexpr ULONG kRgb[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
                            0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Compares squared distances over red, green and blue and returns the table index as the colour
// nibble. The strict < lets the lower index win a tie: 0xFF8000 is 127 * 127 = 16129 away from
// both entry 6 (0x808000) and entry 14 (0xFFFF00), so the result is 6.
unsigned char NearestNibble(ULONG rgb) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        long dr = static_cast<long>((rgb >> 16) & 0xFF) - static_cast<long>((kRgb[i] >> 16) & 0xFF);
        long dg = static_cast<long>((rgb >> 8) & 0xFF) - static_cast<long>((kRgb[i] >> 8) & 0xFF);
        long db = static_cast<long>(rgb & 0xFF) - static_cast<long>(kRgb[i] & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<unsigned char>(best);
}

HWND taskList = 0;  // the object window that gets the task list's choice

MRESULT EXPENTRY TaskListProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_COMMAND) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    HWND target = 0;
    {
        std::lock_guard lock(S().mutex);
        // Menu ids are list positions plus 1. An id of 0 wraps to the largest unsigned value and
        // so fails the size check below.
        std::size_t index = SHORT1FROMMP(mp1) - 1u;
        if (index < Switches().size()) target = Switches()[index].control.hwnd;
    }
    if (target && WinIsWindow(0, target)) {
        WinSetWindowPos(target, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_RESTORE | SWP_ZORDER);
        WinSetActiveWindow(HWND_DESKTOP, target);
    }
    return nullptr;
}

}  // namespace

// The task list: a popup menu of the process's visible switch entries.
void ShowTaskList() {
    if (!taskList) {
        WinRegisterClass(0, "#TaskList", TaskListProc, 0, 0);
        taskList = WinCreateWindow(HWND_OBJECT, "#TaskList", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    }
    std::vector<std::string> titles;
    {
        std::lock_guard lock(S().mutex);
        // Hidden entries get an empty slot instead of being left out, so that a title's index
        // stays its position in the list. With entries A, hidden, C the menu gets ids 1 and 3, and
        // id 3 leads TaskListProc back to C.
        for (const auto& e : Switches())
            titles.push_back(e.control.uchVisibility == SWL_VISIBLE ? e.control.szSwtitle : "");
    }
    // Owned by taskList, so the choice arrives as WM_COMMAND in TaskListProc.
    HWND menu = WinCreateWindow(HWND_DESKTOP, WC_MENU, nullptr, 0, 0, 0, 0, 0, taskList, HWND_TOP, 0, nullptr, nullptr);
    if (!menu) return;
    for (std::size_t n = 0; n < titles.size(); ++n) {
        if (titles[n].empty()) continue;
        MENUITEM mi{};
        mi.iPosition = MIT_END;
        mi.afStyle = MIS_TEXT;
        mi.id = static_cast<USHORT>(n + 1);
        WinSendMsg(menu, MM_INSERTITEM, &mi, const_cast<char*>(titles[n].c_str()));
    }
    if (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)) == 0) {
        WinDestroyWindow(menu);
        return;
    }
    WinPopupMenu(HWND_DESKTOP, taskList, menu, kScreenWidth / 2 - 10, kScreenHeight - 4, 0, PU_KEYBOARD);
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

BOOL APIENTRY WinAlarm(HWND, ULONG rgfType) {
    KV_TRACE(Pm, "WinAlarm(%u)", rgfType);
    // rgfType is unsigned, so this one test keeps the index within the three frequencies below.
    if (rgfType > WA_ERROR) return FALSE;
    {
        std::lock_guard lock(S().mutex);
        if (S().testMode) S().alarms.push_back(rgfType);
    }
    static const ULONG kFrequency[] = {880, 1320, 440};
    DosBeep(kFrequency[rgfType], 100);
    return TRUE;
}

HPOINTER APIENTRY WinQuerySysPointer(HWND, LONG iptr, BOOL) {
    if (iptr < SPTR_ARROW || iptr > SPTR_PROGRAM) return 0;
    // A system pointer's handle is its SPTR_ number; WinLoadPointer counts from 0x1000 to stay
    // clear of these.
    return static_cast<HPOINTER>(iptr);
}

BOOL APIENTRY WinSetPointer(HWND, HPOINTER hptrNew) {
    KV_TRACE(Pm, "WinSetPointer(%u)", hptrNew);
    {
        std::lock_guard lock(S().mutex);
        // Setting the same pointer again succeeds without a redraw or a test record.
        if (S().pointer == hptrNew) return TRUE;
        S().pointer = hptrNew;
        if (S().testMode) S().pointers.push_back(static_cast<LONG>(hptrNew));
        MarkScreenDirty();
    }
    // The wait pointer is set before the program blocks: show it now.
    ComposeAndShow();
    return TRUE;
}

HPOINTER APIENTRY WinQueryPointer(HWND) {
    std::lock_guard lock(S().mutex);
    return S().pointer;
}

HPOINTER APIENTRY WinLoadPointer(HWND, HMODULE hmod, ULONG idPointer) {
    std::string glyph;
    if (!kv::res::LoadGlyph(hmod, RT_POINTER, idPointer, glyph)) return 0;
    std::lock_guard lock(S().mutex);
    static HPOINTER next = 0x1000;
    Glyphs()[next] = glyph;
    return next++;
}

BOOL APIENTRY WinDestroyPointer(HPOINTER hptr) {
    std::lock_guard lock(S().mutex);
    // System pointers are never in the table, so destroying one gives FALSE.
    return Glyphs().erase(hptr) ? TRUE : FALSE;
}

BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    KV_TRACE(Pm, "WinSetPresParam(%u, %u, %u)", hwnd, id, cbParam);
    if (!pbParam || cbParam == 0) return FALSE;
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        LONG value = 0;
        // A parameter shorter than a LONG is not read past its end; value then stays 0.
        if (cbParam >= sizeof value) std::memcpy(&value, pbParam, sizeof value);
        switch (id) {
        case PP_BACKGROUNDCOLORINDEX:
            w->hasBackground = true;
            w->background = static_cast<unsigned char>(NibbleOfColor(value, true) << 4);
            break;
        case PP_FOREGROUNDCOLORINDEX:
            w->hasForeground = true;
            w->foreground = NibbleOfColor(value, false);
            break;
        case PP_BACKGROUNDCOLOR:
            w->hasBackground = true;
            // The background is kept in the high four bits, the foreground in the low four: RGB
            // 0xFF0000 is entry 12 and is stored here as 0xC0.
            w->background = static_cast<unsigned char>(NearestNibble(static_cast<ULONG>(value)) << 4);
            break;
        case PP_FOREGROUNDCOLOR:
            w->hasForeground = true;
            w->foreground = NearestNibble(static_cast<ULONG>(value));
            break;
        default: break;  // fonts and the rest: accepted, the console has one font
        }
    }
    // Done after the lock is released, since the message below runs a window procedure that may
    // call functions which take S().mutex.
    InvalidateWindow(hwnd, true);
    WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), nullptr);
    return TRUE;
}

ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || !pbBuf || cbBuf < sizeof(LONG)) return 0;
    // id1 is tried before id2, and the first one that is set answers; pulId tells the caller which
    // it was.
    for (ULONG id : {id1, id2}) {
        LONG value = 0;
        if (id == PP_BACKGROUNDCOLORINDEX && w->hasBackground) {
            value = static_cast<LONG>(w->background >> 4);
        } else if (id == PP_FOREGROUNDCOLORINDEX && w->hasForeground) {
            value = static_cast<LONG>(w->foreground);
        } else {
            continue;
        }
        std::memcpy(pbBuf, &value, sizeof value);
        if (pulId) *pulId = id;
        return sizeof value;
    }
    return 0;
}

BOOL APIENTRY WinRemovePresParam(HWND hwnd, ULONG id) {
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        // The index and RGB forms of a colour share one stored value, so either id clears it.
        if (id == PP_BACKGROUNDCOLORINDEX || id == PP_BACKGROUNDCOLOR) w->hasBackground = false;
        if (id == PP_FOREGROUNDCOLORINDEX || id == PP_FOREGROUNDCOLOR) w->hasForeground = false;
    }
    InvalidateWindow(hwnd, true);
    return TRUE;
}

HSWITCH APIENTRY WinAddSwitchEntry(PSWCNTRL pswctl) {
    if (!pswctl) return 0;
    std::lock_guard lock(S().mutex);
    // Starts at 1 because 0 reports failure, and is not wound back on removal, so an old handle
    // does not come to name a newer entry.
    static HSWITCH next = 1;
    SwitchEntry e{next++, *pswctl};
    // ShowTaskList reads the title as a C string, so it is terminated here whatever the caller
    // supplied.
    e.control.szSwtitle[sizeof e.control.szSwtitle - 1] = '\0';
    Switches().push_back(e);
    return e.hsw;
}

ULONG APIENTRY WinRemoveSwitchEntry(HSWITCH hsw) {
    std::lock_guard lock(S().mutex);
    auto& v = Switches();
    auto it = std::find_if(v.begin(), v.end(), [&](const SwitchEntry& e) { return e.hsw == hsw; });
    if (it == v.end()) return 1;
    v.erase(it);
    return 0;
}

ULONG APIENTRY WinChangeSwitchEntry(HSWITCH hsw, PSWCNTRL pswctl) {
    if (!pswctl) return 1;
    std::lock_guard lock(S().mutex);
    for (auto& e : Switches())
        if (e.hsw == hsw) {
            // Replaces everything but the handle and the list position, visibility included.
            e.control = *pswctl;
            e.control.szSwtitle[sizeof e.control.szSwtitle - 1] = '\0';
            return 0;
        }
    return 1;
}

}  // extern "C"
