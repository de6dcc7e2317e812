// The runtime's own classes: WPObject, WPAbstract, WPShadow, WPFileSystem,
// WPDataFile, WPFolder, WPDesktop, WPStartup and WPTemplates with their
// metaclasses, built on the class kernel as a class library builds its
// classes, so a class library's class is a subclass like any other.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kv/cp850.h"
#include "kv/trace.h"
#include "kv/wps.h"
#include "os2/dosfile.h"
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "os2/wpfolder.h"
#include "wps/runtime.h"
#include "wps/setupstring.h"

using namespace kv::literals;

extern "C" {
// These structures have C linkage because class libraries refer to them by name. They start out
// zeroed, and Build takes a null classObject as the sign that a class has not been built.
WPObjectClassDataStructure WPObjectClassData;
somCClassDataStructure WPObjectCClassData;
M_WPObjectClassDataStructure M_WPObjectClassData;
somCClassDataStructure M_WPObjectCClassData;
WPAbstractClassDataStructure WPAbstractClassData;
somCClassDataStructure WPAbstractCClassData;
WPShadowClassDataStructure WPShadowClassData;
somCClassDataStructure WPShadowCClassData;
WPFileSystemClassDataStructure WPFileSystemClassData;
somCClassDataStructure WPFileSystemCClassData;
WPDataFileClassDataStructure WPDataFileClassData;
somCClassDataStructure WPDataFileCClassData;
WPFolderClassDataStructure WPFolderClassData;
somCClassDataStructure WPFolderCClassData;
M_WPFolderClassDataStructure M_WPFolderClassData;
somCClassDataStructure M_WPFolderCClassData;
WPDesktopClassDataStructure WPDesktopClassData;
somCClassDataStructure WPDesktopCClassData;
M_WPDesktopClassDataStructure M_WPDesktopClassData;
somCClassDataStructure M_WPDesktopCClassData;
WPStartupClassDataStructure WPStartupClassData;
somCClassDataStructure WPStartupCClassData;
WPTemplatesClassDataStructure WPTemplatesClassData;
somCClassDataStructure WPTemplatesCClassData;
}

namespace kv::wps {
namespace {

// Metaclasses without class methods of their own.
struct PlainClassData {
    // Must stay the first member: Data() hands this struct on as a somClassDataStructure, whose
    // classObject is read and set through that pointer.
    SOMClass* classObject;
};
PlainClassData M_WPAbstractData, M_WPShadowData, M_WPFileSystemData, M_WPDataFileData, M_WPStartupData,
    M_WPTemplatesData;
somCClassDataStructure M_WPAbstractCData, M_WPShadowCData, M_WPFileSystemCData, M_WPDataFileCData,
    M_WPStartupCData, M_WPTemplatesCData;

// Drops the signature so that methods of different types fit one table. The compiler no longer
// checks it, so a function must match its method's declared type exactly.
template <typename F>
somMethodProc Proc(F f) {
    return reinterpret_cast<somMethodProc>(f);
}

// Takes const away for interfaces that want a PSZ and copies nothing: the pointer is good just as
// long as the string lives unchanged.
PSZ Mutable(const std::string& s) { return const_cast<PSZ>(s.c_str()); }

// *pcb brings in the room and takes back the size needed with the terminating zero. For "README"
// and a room of 5 it returns false with *pcb at 7, so the caller can allocate and ask again.
// Nothing is copied in part.
bool CopyOut(const std::string& text, PSZ buffer, PULONG pcb) {
    if (!pcb) return false;
    // Kept aside because the next line overwrites it.
    ULONG room = *pcb;
    *pcb = static_cast<ULONG>(text.size() + 1);
    if (!buffer || room < text.size() + 1) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// ================= WPObject =================

void SOMLINK obj_wpInitData(WPObject*) {}

// Empty, but still entered in the method table, so that a subclass's override has a parent method
// to call.
void SOMLINK obj_wpUnInitData(WPObject*) {}

BOOL SOMLINK obj_wpSetup(WPObject* self, PSZ setup) { return ApplyObjectSetup(self, setup); }

// The base class stores nothing of its own here. TRUE lets an override combine this result with
// its own, as sh_wpSaveState does.
BOOL SOMLINK obj_wpSaveState(WPObject*) { return TRUE; }

BOOL SOMLINK obj_wpRestoreState(WPObject*, ULONG) { return TRUE; }

// The block is zeroed and noted in the object's memory list, which is how obj_wpFreeMem recognises
// it.
PBYTE SOMLINK obj_wpAllocMem(WPObject* self, ULONG cb, PULONG prc) {
    // A request for 0 bytes gets one byte, so that a null result can mean nothing but lack of
    // memory.
    void* p = std::calloc(1, cb ? cb : 1);
    if (prc) *prc = p ? NO_ERROR : ERROR_NOT_ENOUGH_MEMORY;
    if (p) {
        std::lock_guard lock(TablesMutex());
        StateOf(self).memory.push_back(p);
    }
    return static_cast<PBYTE>(p);
}

// Frees just what is on this object's list: a foreign pointer, or one freed before, gives FALSE.
BOOL SOMLINK obj_wpFreeMem(WPObject* self, PBYTE p) {
    {
        std::lock_guard lock(TablesMutex());
        auto& mem = StateOf(self).memory;
        auto it = std::find(mem.begin(), mem.end(), static_cast<void*>(p));
        if (it == mem.end()) return FALSE;
        // The entry is taken out under the lock before the block is freed, so of two threads
        // passing the same pointer one alone reaches std::free.
        mem.erase(it);
    }
    std::free(p);
    return TRUE;
}

// Values are filed under a class name and a key, so a subclass can use the same key numbers as its
// parent without a clash.
BOOL SOMLINK obj_wpSaveLong(WPObject* self, PSZ cls, ULONG key, ULONG value) {
    return cls && SaveLong(StateOf(self).store, cls, key, value);
}

BOOL SOMLINK obj_wpSaveString(WPObject* self, PSZ cls, ULONG key, PSZ value) {
    return cls && value && SaveString(StateOf(self).store, cls, key, value);
}

BOOL SOMLINK obj_wpRestoreLong(WPObject* self, PSZ cls, ULONG key, PULONG value) {
    return cls && value && RestoreLong(StateOf(self).store, cls, key, *value);
}

// value may be null here, unlike in obj_wpRestoreLong, and is then passed on as it is; the size
// pointer is required.
BOOL SOMLINK obj_wpRestoreString(WPObject* self, PSZ cls, ULONG key, PSZ value, PULONG pcb) {
    return cls && pcb && RestoreString(StateOf(self).store, cls, key, value, *pcb);
}

BOOL SOMLINK obj_wpSaveDeferred(WPObject* self) {
    Object& o = StateOf(self);
    // An object that is not awake yet, or is on its way out, does not get onto the schedule.
    if (!o.awake || o.deleting) return FALSE;
    ScheduleSave(self);
    return TRUE;
}

// Saving has two steps: _wpSaveState lets the classes file their values in the object's store,
// then PersistObject writes the object out.
BOOL SOMLINK obj_wpSaveImmediate(WPObject* self) {
    Object& o = StateOf(self);
    // An object being deleted that has neither a path nor a handle is not saved.
    if (o.deleting && o.path.empty() && !o.handle) return FALSE;
    // Cleared before the save and not after it, so a flag set while _wpSaveState runs is kept.
    o.savePending = false;
    BOOL saved = _wpSaveState(self);
    // PersistObject comes first in the expression, so it runs even when a class reported a
    // failure. The result is TRUE if both succeeded.
    return PersistObject(self) && saved;
}

// Returns the object's own string and no copy. A later change of title can make the pointer
// invalid, so a caller that keeps the title must copy it.
PSZ SOMLINK obj_wpQueryTitle(WPObject* self) { return Mutable(StateOf(self).title); }

BOOL SOMLINK obj_wpSetTitle(WPObject* self, PSZ title) {
    if (!title) return FALSE;
    Object& o = StateOf(self);
    o.title = title;
    // An object with a path gets its long name written at once, while the object's own state waits
    // for the deferred save.
    if (!o.path.empty()) WriteLongName(o.path, o.title);
    if (o.awake) _wpSaveDeferred(self);
    return TRUE;
}

ULONG SOMLINK obj_wpQueryStyle(WPObject* self) { return StateOf(self).style; }

BOOL SOMLINK obj_wpSetStyle(WPObject* self, ULONG style) {
    StateOf(self).style = style;
    return TRUE;
}

HOBJECT SOMLINK obj_wpQueryHandle(WPObject* self) { return HandleOf(self); }

WPFolder* SOMLINK obj_wpQueryFolder(WPObject* self) { return FolderOf(self); }

// OPEN_DEFAULT in the object's state means that no view of its own was set; the class then
// decides.
ULONG SOMLINK obj_wpQueryDefaultView(WPObject* self) {
    ULONG view = StateOf(self).defaultView;
    return view != OPEN_DEFAULT ? view : _wpclsQueryDefaultView(somGetClass(self));
}

BOOL SOMLINK obj_wpSetDefaultView(WPObject* self, ULONG view) {
    StateOf(self).defaultView = view;
    return TRUE;
}

HWND SOMLINK obj_wpOpen(WPObject* self, HWND cnr, ULONG view, ULONG param) {
    if (view == OPEN_DEFAULT) {
        // The real view goes back through _wpOpen, so that an override in a subclass sees it. If
        // the default is again OPEN_DEFAULT, the call ends with 0, since it would otherwise call
        // itself without end.
        ULONG real = _wpQueryDefaultView(self);
        return real == OPEN_DEFAULT ? 0 : _wpOpen(self, cnr, real, param);
    }
    if (view == OPEN_SETTINGS) return OpenSettings(self);
    return 0;
}

// An open view is brought to the front, and _wpOpen is called when there is none. The default is
// resolved first, so that the search for a window and the opening use the same view number.
HWND SOMLINK obj_wpViewObject(WPObject* self, HWND cnr, ULONG view, ULONG param) {
    if (view == OPEN_DEFAULT) view = _wpQueryDefaultView(self);
    if (_wpSwitchTo(self, view)) return FrameOfView(self, view);
    return _wpOpen(self, cnr, view, param);
}

BOOL SOMLINK obj_wpSwitchTo(WPObject* self, ULONG view) {
    HWND frame = FrameOfView(self, view);
    if (!frame) return FALSE;
    WinShowWindow(frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, frame);
    return TRUE;
}

// Adds the frame to the object's views. Duplicates are not looked for, so a frame registered twice
// is listed twice.
BOOL SOMLINK obj_wpRegisterView(WPObject* self, HWND frame, ULONG view) {
    if (!frame) return FALSE;
    std::lock_guard lock(TablesMutex());
    StateOf(self).views.push_back(View{view, frame});
    return TRUE;
}

BOOL SOMLINK obj_wpCopiedFromTemplate(WPObject*) { return TRUE; }

// Does not look at OBJSTYLE_NOCOPY, unlike obj_wpCopyObject: a template can be used even if it may
// not be copied. The true passed on tells CopyObject which case it is.
WPObject* SOMLINK obj_wpCreateFromTemplate(WPObject* self, WPFolder* folder, BOOL) {
    return CopyObject(self, folder, true);
}

WPObject* SOMLINK obj_wpCopyObject(WPObject* self, WPFolder* folder, BOOL) {
    if (StateOf(self).style & OBJSTYLE_NOCOPY) return nullptr;
    return CopyObject(self, folder, false);
}

BOOL SOMLINK obj_wpMoveObject(WPObject* self, WPFolder* folder) {
    if (StateOf(self).style & OBJSTYLE_NOMOVE) return FALSE;
    return MoveObject(self, folder);
}

// The style outranks the question: an object marked OBJSTYLE_NODELETE gives NO_DELETE without a
// message box. Without CONFIRM_DELETE the answer is OK_DELETE and the user is not asked.
ULONG SOMLINK obj_wpConfirmDelete(WPObject* self, ULONG confirmations) {
    if (StateOf(self).style & OBJSTYLE_NODELETE) return NO_DELETE;
    if (!(confirmations & CONFIRM_DELETE)) return OK_DELETE;
    std::string text = "Soll \""_cp850.c_str() + StateOf(self).title + "\" gelöscht werden?"_cp850.c_str();
    ULONG answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), "Löschen bestätigen"_cp850.c_str(), 0,
                                 MB_OKCANCEL | MB_QUERY | MB_MOVEABLE);
    return answer == MBID_OK ? OK_DELETE : CANCEL_DELETE;
}

// Without CONFIRM_DELETE the method _wpConfirmDelete is not called, so the style has to be tested
// here as well.
ULONG SOMLINK obj_wpDelete(WPObject* self, ULONG confirmations) {
    ULONG answer = confirmations & CONFIRM_DELETE ? _wpConfirmDelete(self, confirmations)
                   : (StateOf(self).style & OBJSTYLE_NODELETE) ? NO_DELETE
                                                                : OK_DELETE;
    if (answer != OK_DELETE) return answer;
    // OK_DELETE reports a finished deletion and no mere consent; if _wpFree refuses, the answer is
    // NO_DELETE.
    return _wpFree(self) ? OK_DELETE : NO_DELETE;
}

BOOL SOMLINK obj_wpFree(WPObject* self) { return DestroyObject(self); }

BOOL SOMLINK obj_wpAddSettingsPages(WPObject* self, HWND notebook) {
    // The page call returns a number, and 0 means that no page was added.
    return _wpAddObjectGeneralPage(self, notebook) != 0;
}

ULONG SOMLINK obj_wpAddObjectGeneralPage(WPObject* self, HWND notebook) { return AddGeneralPage(self, notebook); }

ULONG SOMLINK obj_wpInsertSettingsPage(WPObject* self, HWND notebook, PPAGEINFO page) {
    return page ? InsertSettingsPage(self, notebook, page) : 0;
}

// Bits are cleared and none are added: with CTXT_COPY and CTXT_MOVE set, an object with
// OBJSTYLE_NOCOPY keeps CTXT_MOVE.
ULONG SOMLINK obj_wpFilterPopupMenu(WPObject* self, ULONG flags, HWND, BOOL) {
    ULONG style = StateOf(self).style;
    if (style & OBJSTYLE_NOCOPY) flags &= ~static_cast<ULONG>(CTXT_COPY);
    if (style & OBJSTYLE_NOMOVE) flags &= ~static_cast<ULONG>(CTXT_MOVE);
    if (style & OBJSTYLE_NODELETE) flags &= ~static_cast<ULONG>(CTXT_DELETE);
    if (style & OBJSTYLE_NOLINK) flags &= ~static_cast<ULONG>(CTXT_SHADOW);
    if (style & OBJSTYLE_NOSETTINGS) flags &= ~static_cast<ULONG>(CTXT_SETTINGS);
    return flags;
}

BOOL SOMLINK obj_wpModifyPopupMenu(WPObject*, HWND, HWND, ULONG) { return TRUE; }

BOOL SOMLINK obj_wpInsertPopupMenuItems(WPObject*, HWND menu, ULONG position, HMODULE hmod, ULONG id, ULONG sub) {
    return InsertPopupMenuItems(menu, position, hmod, id, sub);
}

HWND SOMLINK obj_wpDisplayMenu(WPObject* self, HWND owner, HWND client, POINTL* at, ULONG type, ULONG) {
    return DisplayMenu(self, owner, client, at, type);
}

BOOL SOMLINK obj_wpMenuItemSelected(WPObject* self, HWND frame, ULONG id) { return RunMenuChoice(self, frame, id); }

BOOL SOMLINK obj_wpMenuItemHelpSelected(WPObject*, ULONG) { return FALSE; }

// ---- M_WPObject ----

// The German titles of the runtime's classes; a class without one is titled by its name.
const std::map<std::string, std::string>& ClassTitles() {
    // Built on the first call and kept for the life of the process, so mobj_wpclsQueryTitle can
    // give out pointers into it.
    static const std::map<std::string, std::string> titles = {
        {"WPObject", "Objekt"_cp850.c_str()},
        {"WPAbstract", "Objekt"_cp850.c_str()},
        {"WPShadow", "Verbindung"_cp850.c_str()},
        {"WPFileSystem", "Datei"_cp850.c_str()},
        {"WPDataFile", "Datendatei"_cp850.c_str()},
        {"WPFolder", "Ordner"_cp850.c_str()},
        {"WPDesktop", "Arbeitsoberfläche"_cp850.c_str()},
        {"WPStartup", "Systemstart"_cp850.c_str()},
        {"WPTemplates", "Schablonen"_cp850.c_str()},
    };
    return titles;
}

void SOMLINK mobj_wpclsInitData(M_WPObject*) {}
void SOMLINK mobj_wpclsUnInitData(M_WPObject*) {}

// A class library's class is not in the table and gets its own name as title. A missing name is
// looked up as "", which is not in the table either, and the result is then null.
PSZ SOMLINK mobj_wpclsQueryTitle(M_WPObject* cls) {
    const char* name = somGetName(cls);
    auto it = ClassTitles().find(name ? name : "");
    return it != ClassTitles().end() ? Mutable(it->second) : const_cast<PSZ>(name);
}

// Reports that there is no icon data. The size is returned in both cases, so a null info works as
// a question for the size.
ULONG SOMLINK mobj_wpclsQueryIconData(M_WPObject*, PICONINFO info) {
    if (info) {
        info->fFormat = ICON_CLEAR;
        info->hmod = 0;
        info->resid = 0;
    }
    return ICONINFO_CB;
}

ULONG SOMLINK mobj_wpclsQueryStyle(M_WPObject*) { return 0; }
// This must be a view that obj_wpOpen can open for itself, as classes without an override inherit
// it.
ULONG SOMLINK mobj_wpclsQueryDefaultView(M_WPObject*) { return OPEN_SETTINGS; }

WPObject* SOMLINK mobj_wpclsNew(M_WPObject* cls, PSZ title, PSZ setup, WPFolder* folder, BOOL) {
    // cls is the class the call was made on, so a subclass that inherits this method gets objects
    // of its own class.
    return CreateObject(cls, title ? title : "", setup ? setup : "", folder);
}

WPObject* SOMLINK mobj_wpclsQueryObject(M_WPObject*, HOBJECT handle) { return ObjectFromHandle(handle); }

// ================= WPFileSystem, WPDataFile =================

BOOL SOMLINK fs_wpQueryRealName(WPFileSystem* self, PSZ buffer, PULONG pcb, BOOL qualified) {
    const std::string& path = StateOf(self).path;
    // An object without a path has no real name; *pcb is then left untouched.
    if (path.empty()) return FALSE;
    if (qualified) return CopyOut(path, buffer, pcb);
    // For C:\DOCS\A.TXT the last backslash is at 7, so the short name is A.TXT. A path without a
    // backslash is given whole.
    auto cut = path.find_last_of('\\');
    return CopyOut(cut == std::string::npos ? path : path.substr(cut + 1), buffer, pcb);
}

// The same answer as in WPObject; the metaclasses of WPDataFile and WPFolder replace it.
ULONG SOMLINK mfs_wpclsQueryDefaultView(M_WPObject*) { return OPEN_SETTINGS; }

// A program (.EXE) starts, a command file (.CMD) runs through COMSPEC; both
// asynchronously, in the folder that holds them.
HWND SOMLINK data_wpOpen(WPDataFile* self, HWND cnr, ULONG view, ULONG param) {
    if (view == OPEN_DEFAULT) view = _wpQueryDefaultView(self);
    // The parent is found through this class's own parentMtab and not through the class of self.
    // For an object of a subclass the latter would lead back to this function. WPObject is named
    // because it introduces wpOpen.
    if (view != OPEN_RUNNING) return SOM_ParentResolve(WPObject, WPDataFileCClassData.parentMtab, wpOpen)(self, cnr, view, param);
    RunDataFile(StateOf(self).path);
    // Running a file opens no view, so 0 is returned here even when the program started.
    return 0;
}

// Makes a plain open run the file, through the OPEN_RUNNING branch of data_wpOpen.
ULONG SOMLINK mdata_wpclsQueryDefaultView(M_WPObject*) { return OPEN_RUNNING; }

// ================= WPFolder =================

BOOL SOMLINK fld_wpPopulate(WPFolder* self, ULONG, PSZ, BOOL) { return PopulateFolder(self); }

// Walks the folder: QC_FIRST, then the object last returned with QC_NEXT, until null. An option
// other than QC_FIRST and QC_LAST counts as next.
WPObject* SOMLINK fld_wpQueryContent(WPFolder* self, WPObject* after, ULONG option) {
    // Filled before the lock is taken, so that a first query already sees the folder's objects.
    PopulateFolder(self);
    std::lock_guard lock(TablesMutex());
    auto& content = StateOf(self).content;
    if (content.empty()) return nullptr;
    if (option == QC_FIRST) return content.front();
    if (option == QC_LAST) return content.back();
    auto it = std::find(content.begin(), content.end(), after);
    // An object that has left the folder also ends the walk, so a caller that removes objects on
    // the way must fetch the next one first. The increment in the condition moves on to the
    // successor.
    if (it == content.end() || ++it == content.end()) return nullptr;
    return *it;
}

HWND SOMLINK fld_wpOpen(WPFolder* self, HWND cnr, ULONG view, ULONG param) {
    if (view == OPEN_DEFAULT) view = _wpQueryDefaultView(self);
    // The three views share one window; the view number is not handed on.
    if (view == OPEN_CONTENTS || view == OPEN_TREE || view == OPEN_DETAILS) return OpenFolderView(self, cnr);
    return SOM_ParentResolve(WPObject, WPFolderCClassData.parentMtab, wpOpen)(self, cnr, view, param);
}

BOOL SOMLINK fld_wpFree(WPFolder* self) {
    // Its objects go first; one that refuses keeps the folder.
    PopulateFolder(self);
    // Takes the first object again in each round, because freeing changes the list and would spoil
    // an iterator. The loop ends because a freed object leaves the list.
    for (;;) {
        WPObject* child = nullptr;
        {
            // The lock covers the look at the list alone and is given up before _wpFree, which may
            // run a class library's code.
            std::lock_guard lock(TablesMutex());
            if (!StateOf(self).content.empty()) child = StateOf(self).content.front();
        }
        if (!child) break;
        // Objects freed before the refusal stay freed; the folder remains with the rest.
        if (!_wpFree(child)) return FALSE;
    }
    // Comes last, when the folder is empty, and destroys the folder itself.
    return SOM_ParentResolve(WPObject, WPFolderCClassData.parentMtab, wpFree)(self);
}

ULONG SOMLINK mfld_wpclsQueryDefaultView(M_WPObject*) { return OPEN_CONTENTS; }

// The path goes through ObjectFromId, and an object that is no folder gives null.
WPFolder* SOMLINK mfld_wpclsQueryFolder(M_WPFolder*, PSZ path, BOOL) {
    WPObject* o = path ? ObjectFromId(path) : nullptr;
    return o && IsFolder(o) ? o : nullptr;
}

// ================= WPDesktop =================

BOOL SOMLINK desk_wpIsCurrentDesktop(WPDesktop* self) {
    HOBJECT current = HandleOfObjectId("<WP_DESKTOP>");
    // The test for 0 matters: without it, a missing <WP_DESKTOP> would match a desktop that has no
    // handle.
    return current && current == _wpQueryHandle(self);
}

// The base class reports no style bits; the desktop must serve neither as a template nor as a
// source for copies.
ULONG SOMLINK mdesk_wpclsQueryStyle(M_WPObject*) { return CLSSTYLE_NEVERTEMPLATE | CLSSTYLE_NEVERCOPY; }

// ================= WPShadow =================

constexpr ULONG kShadowKeyLink = 1;

// The link is kept as a handle and not as a pointer, so it can be saved as a number and is looked
// up afresh in each call.
WPObject* SOMLINK sh_wpQueryShadowedObject(WPShadow* self, BOOL) {
    HOBJECT link = StateOf(self).shadowOf;
    return link ? ObjectFromHandle(link) : nullptr;
}

// If the target is null or gives no handle, the old link stays.
BOOL SOMLINK sh_wpSetLinkToObject(WPShadow* self, WPObject* target) {
    if (!target) return FALSE;
    HOBJECT h = _wpQueryHandle(target);
    if (!h) return FALSE;
    StateOf(self).shadowOf = h;
    return TRUE;
}

BOOL SOMLINK sh_wpSetup(WPShadow* self, PSZ setup) {
    // The parent handles the general keys first. A bad SHADOWID later turns the result to FALSE
    // but does not undo them.
    BOOL ok = SOM_ParentResolve(WPObject, WPShadowCClassData.parentMtab, wpSetup)(self, setup);
    // A setup string without SHADOWID leaves the link alone and is no error.
    if (auto id = SetupValue(ParseSetup(setup ? setup : ""), "SHADOWID")) {
        WPObject* target = ObjectFromId(id->c_str());
        if (!target || !_wpSetLinkToObject(self, target)) {
            KV_TRACE(Wps, "SHADOWID=%s names no object", id->c_str());
            ok = FALSE;
        }
    }
    return ok;
}

BOOL SOMLINK sh_wpSaveState(WPShadow* self) {
    BOOL ok = SOM_ParentResolve(WPObject, WPShadowCClassData.parentMtab, wpSaveState)(self);
    // _wpSaveLong stands before ok, so the link is saved even when the parent's part failed.
    return _wpSaveLong(self, const_cast<PSZ>("WPShadow"), kShadowKeyLink, StateOf(self).shadowOf) && ok;
}

BOOL SOMLINK sh_wpRestoreState(WPShadow* self, ULONG reserved) {
    BOOL ok = SOM_ParentResolve(WPObject, WPShadowCClassData.parentMtab, wpRestoreState)(self, reserved);
    ULONG link = 0;
    // A shadow saved without a link keeps the one it has, and this does not count as a failure.
    if (_wpRestoreLong(self, const_cast<PSZ>("WPShadow"), kShadowKeyLink, &link)) StateOf(self).shadowOf = link;
    return ok;
}

// The settings are the shadow's own; other views are passed to the target. _wpViewObject is used
// so that a window the target already has open comes to the front. Without a target the result is
// 0.
HWND SOMLINK sh_wpOpen(WPShadow* self, HWND cnr, ULONG view, ULONG param) {
    if (view == OPEN_SETTINGS) return SOM_ParentResolve(WPObject, WPShadowCClassData.parentMtab, wpOpen)(self, cnr, view, param);
    WPObject* target = _wpQueryShadowedObject(self, FALSE);
    return target ? _wpViewObject(target, cnr, view, param) : 0;
}

// Leaves the default unresolved on purpose: obj_wpViewObject then hands OPEN_DEFAULT to sh_wpOpen,
// and the target picks its own default view. A real view here would be forced on the target.
ULONG SOMLINK msh_wpclsQueryDefaultView(M_WPObject*) { return OPEN_DEFAULT; }

// ================= building =================

struct ClassSpec {
    // The key for somFindClass and NewClass; it must match the name in the KV_NEWCLASS line.
    const char* name;
    const char* parent;     // for a metaclass: its parent metaclass
    const char* metaclass;  // nullptr for a metaclass (its metaclass is SOMClass)
    // Build reads classObject here to see whether the class exists, and the kernel gets the same
    // structure to fill.
    somClassDataStructure* data;
    somCClassDataStructure* cdata;
    // Bytes of instance data that the class adds. WPObject alone has some, and the classes below
    // it keep their state in the same Object, reached by StateOf.
    std::size_t dataSize;
    const somNewMethod* methods;
    unsigned methodCount;
    const somOverride* overrides;
    unsigned overrideCount;
    // The version given to the kernel. NewClass checks a caller's version against limits of its
    // own, so a change here needs one there too.
    integer4 major, minor;
};

// Works for structures that begin with classObject, which is the part used through this pointer.
template <typename T>
somClassDataStructure* Data(T& t) {
    return reinterpret_cast<somClassDataStructure*>(&t);
}

// Ties the token's place, the method's name and its code together: KV_NEW(WPObject, wpSetup,
// obj_wpSetup) gives the address of WPObjectClassData.wpSetup, "wpSetup" and the function.
#define KV_NEW(cls, method, proc) {&cls##ClassData.method, #method, Proc(proc)}

// A further method needs a field in WPObjectClassData, a function and a line here.
const somNewMethod kObjectMethods[] = {
    KV_NEW(WPObject, wpInitData, obj_wpInitData),
    KV_NEW(WPObject, wpUnInitData, obj_wpUnInitData),
    KV_NEW(WPObject, wpSetup, obj_wpSetup),
    KV_NEW(WPObject, wpSaveState, obj_wpSaveState),
    KV_NEW(WPObject, wpRestoreState, obj_wpRestoreState),
    KV_NEW(WPObject, wpAllocMem, obj_wpAllocMem),
    KV_NEW(WPObject, wpFreeMem, obj_wpFreeMem),
    KV_NEW(WPObject, wpSaveLong, obj_wpSaveLong),
    KV_NEW(WPObject, wpSaveString, obj_wpSaveString),
    KV_NEW(WPObject, wpRestoreLong, obj_wpRestoreLong),
    KV_NEW(WPObject, wpRestoreString, obj_wpRestoreString),
    KV_NEW(WPObject, wpSaveDeferred, obj_wpSaveDeferred),
    KV_NEW(WPObject, wpSaveImmediate, obj_wpSaveImmediate),
    KV_NEW(WPObject, wpQueryTitle, obj_wpQueryTitle),
    KV_NEW(WPObject, wpSetTitle, obj_wpSetTitle),
    KV_NEW(WPObject, wpQueryStyle, obj_wpQueryStyle),
    KV_NEW(WPObject, wpSetStyle, obj_wpSetStyle),
    KV_NEW(WPObject, wpQueryHandle, obj_wpQueryHandle),
    KV_NEW(WPObject, wpQueryFolder, obj_wpQueryFolder),
    KV_NEW(WPObject, wpQueryDefaultView, obj_wpQueryDefaultView),
    KV_NEW(WPObject, wpSetDefaultView, obj_wpSetDefaultView),
    KV_NEW(WPObject, wpOpen, obj_wpOpen),
    KV_NEW(WPObject, wpViewObject, obj_wpViewObject),
    KV_NEW(WPObject, wpSwitchTo, obj_wpSwitchTo),
    KV_NEW(WPObject, wpRegisterView, obj_wpRegisterView),
    KV_NEW(WPObject, wpCopiedFromTemplate, obj_wpCopiedFromTemplate),
    KV_NEW(WPObject, wpCreateFromTemplate, obj_wpCreateFromTemplate),
    KV_NEW(WPObject, wpCopyObject, obj_wpCopyObject),
    KV_NEW(WPObject, wpMoveObject, obj_wpMoveObject),
    KV_NEW(WPObject, wpConfirmDelete, obj_wpConfirmDelete),
    KV_NEW(WPObject, wpDelete, obj_wpDelete),
    KV_NEW(WPObject, wpFree, obj_wpFree),
    KV_NEW(WPObject, wpAddSettingsPages, obj_wpAddSettingsPages),
    KV_NEW(WPObject, wpAddObjectGeneralPage, obj_wpAddObjectGeneralPage),
    KV_NEW(WPObject, wpInsertSettingsPage, obj_wpInsertSettingsPage),
    KV_NEW(WPObject, wpFilterPopupMenu, obj_wpFilterPopupMenu),
    KV_NEW(WPObject, wpModifyPopupMenu, obj_wpModifyPopupMenu),
    KV_NEW(WPObject, wpInsertPopupMenuItems, obj_wpInsertPopupMenuItems),
    KV_NEW(WPObject, wpDisplayMenu, obj_wpDisplayMenu),
    KV_NEW(WPObject, wpMenuItemSelected, obj_wpMenuItemSelected),
    KV_NEW(WPObject, wpMenuItemHelpSelected, obj_wpMenuItemHelpSelected),
};

// These are called on the class object, so their first argument is the class and not an instance.
const somNewMethod kMetaObjectMethods[] = {
    KV_NEW(M_WPObject, wpclsInitData, mobj_wpclsInitData),
    KV_NEW(M_WPObject, wpclsUnInitData, mobj_wpclsUnInitData),
    KV_NEW(M_WPObject, wpclsQueryTitle, mobj_wpclsQueryTitle),
    KV_NEW(M_WPObject, wpclsQueryIconData, mobj_wpclsQueryIconData),
    KV_NEW(M_WPObject, wpclsQueryStyle, mobj_wpclsQueryStyle),
    KV_NEW(M_WPObject, wpclsQueryDefaultView, mobj_wpclsQueryDefaultView),
    KV_NEW(M_WPObject, wpclsNew, mobj_wpclsNew),
    KV_NEW(M_WPObject, wpclsQueryObject, mobj_wpclsQueryObject),
};

const somNewMethod kFileSystemMethods[] = {KV_NEW(WPFileSystem, wpQueryRealName, fs_wpQueryRealName)};
// Overrides are matched by name at run time, so the compiler does not notice a misspelt one.
const somOverride kMetaFileSystemOverrides[] = {{"wpclsQueryDefaultView", Proc(mfs_wpclsQueryDefaultView)}};
const somOverride kDataFileOverrides[] = {{"wpOpen", Proc(data_wpOpen)}};
const somOverride kMetaDataFileOverrides[] = {{"wpclsQueryDefaultView", Proc(mdata_wpclsQueryDefaultView)}};
const somNewMethod kFolderMethods[] = {KV_NEW(WPFolder, wpPopulate, fld_wpPopulate),
                                       KV_NEW(WPFolder, wpQueryContent, fld_wpQueryContent)};
// Both functions end in the parent's method for what they do not handle themselves.
const somOverride kFolderOverrides[] = {{"wpOpen", Proc(fld_wpOpen)}, {"wpFree", Proc(fld_wpFree)}};
const somNewMethod kMetaFolderMethods[] = {KV_NEW(M_WPFolder, wpclsQueryFolder, mfld_wpclsQueryFolder)};
const somOverride kMetaFolderOverrides[] = {{"wpclsQueryDefaultView", Proc(mfld_wpclsQueryDefaultView)}};
const somNewMethod kDesktopMethods[] = {KV_NEW(WPDesktop, wpIsCurrentDesktop, desk_wpIsCurrentDesktop)};
const somOverride kMetaDesktopOverrides[] = {{"wpclsQueryStyle", Proc(mdesk_wpclsQueryStyle)}};
const somNewMethod kShadowMethods[] = {KV_NEW(WPShadow, wpQueryShadowedObject, sh_wpQueryShadowedObject),
                                       KV_NEW(WPShadow, wpSetLinkToObject, sh_wpSetLinkToObject)};
const somOverride kShadowOverrides[] = {{"wpSetup", Proc(sh_wpSetup)},
                                        {"wpSaveState", Proc(sh_wpSaveState)},
                                        {"wpRestoreState", Proc(sh_wpRestoreState)},
                                        {"wpOpen", Proc(sh_wpOpen)}};
const somOverride kMetaShadowOverrides[] = {{"wpclsQueryDefaultView", Proc(msh_wpclsQueryDefaultView)}};

// std::size accepts real arrays and rejects pointers, so entries without a table have to write
// nullptr and 0.
#define KV_COUNT(a) static_cast<unsigned>(std::size(a))

// Parents before children, each metaclass before its class.
const ClassSpec kClasses[] = {
    {"M_WPObject", "SOMClass", nullptr, Data(M_WPObjectClassData), &M_WPObjectCClassData, 0, kMetaObjectMethods,
     KV_COUNT(kMetaObjectMethods), nullptr, 0, 1, 2},
    {"WPObject", "SOMObject", "M_WPObject", Data(WPObjectClassData), &WPObjectCClassData, sizeof(WPObjectData),
     kObjectMethods, KV_COUNT(kObjectMethods), nullptr, 0, 1, 2},
    {"M_WPAbstract", "M_WPObject", nullptr, Data(M_WPAbstractData), &M_WPAbstractCData, 0, nullptr, 0, nullptr, 0, 1,
     2},
    {"WPAbstract", "WPObject", "M_WPAbstract", Data(WPAbstractClassData), &WPAbstractCClassData, 0, nullptr, 0,
     nullptr, 0, 1, 2},
    {"M_WPShadow", "M_WPAbstract", nullptr, Data(M_WPShadowData), &M_WPShadowCData, 0, nullptr, 0,
     kMetaShadowOverrides, KV_COUNT(kMetaShadowOverrides), 1, 2},
    {"WPShadow", "WPAbstract", "M_WPShadow", Data(WPShadowClassData), &WPShadowCClassData, 0, kShadowMethods,
     KV_COUNT(kShadowMethods), kShadowOverrides, KV_COUNT(kShadowOverrides), 1, 2},
    {"M_WPFileSystem", "M_WPObject", nullptr, Data(M_WPFileSystemData), &M_WPFileSystemCData, 0, nullptr, 0,
     kMetaFileSystemOverrides, KV_COUNT(kMetaFileSystemOverrides), 1, 2},
    {"WPFileSystem", "WPObject", "M_WPFileSystem", Data(WPFileSystemClassData), &WPFileSystemCClassData, 0,
     kFileSystemMethods, KV_COUNT(kFileSystemMethods), nullptr, 0, 1, 2},
    {"M_WPDataFile", "M_WPFileSystem", nullptr, Data(M_WPDataFileData), &M_WPDataFileCData, 0, nullptr, 0,
     kMetaDataFileOverrides, KV_COUNT(kMetaDataFileOverrides), 1, 2},
    {"WPDataFile", "WPFileSystem", "M_WPDataFile", Data(WPDataFileClassData), &WPDataFileCClassData, 0, nullptr, 0,
     kDataFileOverrides, KV_COUNT(kDataFileOverrides), 1, 2},
    {"M_WPFolder", "M_WPFileSystem", nullptr, Data(M_WPFolderClassData), &M_WPFolderCClassData, 0,
     kMetaFolderMethods, KV_COUNT(kMetaFolderMethods), kMetaFolderOverrides, KV_COUNT(kMetaFolderOverrides), 1, 2},
    {"WPFolder", "WPFileSystem", "M_WPFolder", Data(WPFolderClassData), &WPFolderCClassData, 0, kFolderMethods,
     KV_COUNT(kFolderMethods), kFolderOverrides, KV_COUNT(kFolderOverrides), 1, 2},
    {"M_WPDesktop", "M_WPFolder", nullptr, Data(M_WPDesktopClassData), &M_WPDesktopCClassData, 0, nullptr, 0,
     kMetaDesktopOverrides, KV_COUNT(kMetaDesktopOverrides), 1, 2},
    {"WPDesktop", "WPFolder", "M_WPDesktop", Data(WPDesktopClassData), &WPDesktopCClassData, 0, kDesktopMethods,
     KV_COUNT(kDesktopMethods), nullptr, 0, 1, 2},
    {"M_WPStartup", "M_WPFolder", nullptr, Data(M_WPStartupData), &M_WPStartupCData, 0, nullptr, 0, nullptr, 0, 1,
     2},
    {"WPStartup", "WPFolder", "M_WPStartup", Data(WPStartupClassData), &WPStartupCClassData, 0, nullptr, 0, nullptr,
     0, 1, 2},
    {"M_WPTemplates", "M_WPFolder", nullptr, Data(M_WPTemplatesData), &M_WPTemplatesCData, 0, nullptr, 0, nullptr, 0,
     1, 2},
    {"WPTemplates", "WPFolder", "M_WPTemplates", Data(WPTemplatesClassData), &WPTemplatesCClassData, 0, nullptr, 0,
     nullptr, 0, 1, 2},
};

// Builds one class unless it exists already. Parent and metaclass are looked up by name, so they
// must have been built before; the order of kClasses sees to that.
bool Build(const ClassSpec& c) {
    if (c.data->classObject) return true;
    SOMClassMgr* mgr = somEnvironmentNew();
    // The zeros ask for no particular version.
    SOMClass* parent = somFindClass(mgr, c.parent, 0, 0);
    SOMClass* meta = c.metaclass ? somFindClass(mgr, c.metaclass, 0, 0) : somFindClass(mgr, "SOMClass", 0, 0);
    // One class that fails therefore takes its descendants with it, each of which fails here in
    // turn.
    if (!parent || !meta) return false;
    somClassInfo info{c.name, c.major, c.minor, c.dataSize, c.methods, c.methodCount, c.overrides, c.overrideCount};
    // Besides the class object, the kernel gets the two structures that later supply the method
    // tokens, parentMtab and instanceDataToken.
    return somBuildClass(&info, parent, meta, c.data, c.cdata) != nullptr;
}

// The creation protocol of a class library's classes, for the runtime's own.
SOMClass* NewClass(const char* name, integer4 major, integer4 minor) {
    // The version the caller was compiled for: 1.2 and 0.0 pass, while 1.3 and 2.0 are refused
    // with a null result.
    if ((major != 0 && major != 1) || minor > 2) {
        somPrintf("%sNewClass: Error, bad version numbers.\n", name);
        SOMError(SOMERROR_BadVersion, __FILE__, __LINE__);
        return nullptr;
    }
    // A request for one class builds the whole set, so the order in which callers ask does not
    // matter.
    EnsureBaseClasses();
    // The result is null for an unknown name and also for a class whose building failed.
    for (const ClassSpec& c : kClasses)
        if (std::strcmp(c.name, name) == 0) return c.data->classObject;
    return nullptr;
}

}  // namespace

void EnsureBaseClasses() {
    // Threads that arrive during the first run wait for its end. Nothing called from Build may
    // come back to this function, because call_once would then wait for itself.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const ClassSpec& c : kClasses)
            if (!Build(c)) KV_TRACE(Wps, "the class %s cannot be built", c.name);
    });
}

// A null object or class gives false, so IsFileSystem and IsFolder also say false as long as their
// classes have not been built.
bool IsA(WPObject* object, SOMClass* cls) { return object && cls && somIsA(object, cls); }
bool IsFileSystem(WPObject* object) { return IsA(object, WPFileSystemClassData.classObject); }
bool IsFolder(WPObject* object) { return IsA(object, WPFolderClassData.classObject); }

// The instance data that WPObject adds holds a pointer to the state, found through a token that
// exists once WPObject is built. The object must not be null. No lock is taken here; code that
// touches the shared lists takes TablesMutex itself.
Object& StateOf(WPObject* object) {
    return *static_cast<WPObjectData*>(somDataResolve(object, WPObjectCClassData.instanceDataToken))->state;
}

}  // namespace kv::wps

extern "C" {

// KV_NEWCLASS(WPFolder) defines WPFolderNewClass, which hands the name "WPFolder" to NewClass. The
// functions have C linkage, so they can be found by that plain name.
#define KV_NEWCLASS(name) \
    SOMClass* SOMLINK name##NewClass(integer4 major, integer4 minor) { return kv::wps::NewClass(#name, major, minor); }

// The metaclasses held in PlainClassData have no creation function of their own; they are built
// along with the others.
KV_NEWCLASS(WPObject)
KV_NEWCLASS(M_WPObject)
KV_NEWCLASS(WPAbstract)
KV_NEWCLASS(WPShadow)
KV_NEWCLASS(WPFileSystem)
KV_NEWCLASS(WPDataFile)
KV_NEWCLASS(WPFolder)
KV_NEWCLASS(M_WPFolder)
KV_NEWCLASS(WPDesktop)
KV_NEWCLASS(M_WPDesktop)
KV_NEWCLASS(WPStartup)
KV_NEWCLASS(WPTemplates)

}  // extern "C"
