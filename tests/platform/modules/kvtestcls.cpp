// A class library as a shell extension writes one: the folder class KvTest
// (WPFolder 1.2, own version 1.1) with two new methods and the overrides a
// user object needs, and its metaclass M_KvTest. What the runtime calls is
// logged for the tests (KvTestLog).
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/wpfolder.h"

extern "C" {

// Starts with classObject because somBuildClass receives this structure cast to
// somClassDataStructure*. The method tokens behind it are filled through the addresses in
// KvTestNewClass's method table. A non-null classObject also tells KvTestNewClass that the class
// has already been built.
struct KvTestClassDataStructure {
    SOMClass* classObject;
    somMToken Bump, Count;
};
__attribute__((visibility("default"))) KvTestClassDataStructure KvTestClassData;
// Filled by somBuildClass. KvTestGetData needs its instanceDataToken and PARENT needs its
// parentMtab, so no method of the class may run before KvTestNewClass has succeeded.
__attribute__((visibility("default"))) somCClassDataStructure KvTestCClassData;
struct M_KvTestClassDataStructure {
    SOMClass* classObject;
    somMToken clsGreeting;
};
__attribute__((visibility("default"))) M_KvTestClassDataStructure M_KvTestClassData;
__attribute__((visibility("default"))) somCClassDataStructure M_KvTestCClassData;

typedef void(SOMLINK* somTD_KvTest_Bump)(WPFolder*);
typedef ULONG(SOMLINK* somTD_KvTest_Count)(WPFolder*);
typedef PSZ(SOMLINK* somTD_M_KvTest_clsGreeting)(M_WPFolder*);

}  // extern "C"

namespace {

// One log for the whole process, shared by the methods of all objects and of the metaclass.
// KvTestLog hands out a pointer into this string, so a caller must copy the text before the next
// logged call or clear.
std::string eventLog;

void Log(const std::string& e) {
    // The comma goes in front of every entry but the first, so two calls read "wpInitData,wpSetup"
    // with no comma at either end.
    if (!eventLog.empty()) eventLog += ",";
    eventLog += e;
}

// Lives inside each object, at the place the class's data token leads to. KvTestNewClass passes
// its sizeof to the runtime, so a new field needs no other change there.
struct KvTestData {
    ULONG ulCount;
    PSZ pszNote;  // 64 bytes from the object's memory
};

// Bounds the allocation, the formatting in wpSetup and the read in wpRestoreState alike. It
// includes the terminating zero, so a note holds at most 63 characters.
constexpr ULONG kNoteSize = 64;
// The saved values are found by this name plus a number: 1 for the count, 2 for the note. Saving
// and restoring must agree on all three, or stored objects lose their state.
PSZ kClassKey = const_cast<PSZ>("KvTest");

KvTestData* KvTestGetData(WPFolder* somSelf) {
    return static_cast<KvTestData*>(somDataResolve(somSelf, KvTestCClassData.instanceDataToken));
}

// Resolves through the parent table of KvTest itself, not through the class of the object. In an
// object of a derived class the call therefore still goes up from KvTest and does not come back to
// the same override.
#define PARENT(method) SOM_ParentResolve(WPObject, KvTestCClassData.parentMtab, method)
#define MPARENT(method) SOM_ParentResolve(M_WPObject, M_KvTestCClassData.parentMtab, method)

void SOMLINK KvTest_Bump(WPFolder* somSelf) { ++KvTestGetData(somSelf)->ulCount; }
ULONG SOMLINK KvTest_Count(WPFolder* somSelf) { return KvTestGetData(somSelf)->ulCount; }

// The parent goes first, so the inherited part is ready before the object is asked for memory.
// Both fields are set here because every other method relies on them.
void SOMLINK KvTest_wpInitData(WPFolder* somSelf) {
    PARENT(wpInitData)(somSelf);
    KvTestData* d = KvTestGetData(somSelf);
    d->ulCount = 0;
    d->pszNote = reinterpret_cast<PSZ>(_wpAllocMem(somSelf, kNoteSize, nullptr));
    Log("wpInitData");
}

// Runs in the reverse order of wpInitData: the note is given back while the inherited part still
// stands, and the parent tears that down last.
void SOMLINK KvTest_wpUnInitData(WPFolder* somSelf) {
    _wpFreeMem(somSelf, reinterpret_cast<PBYTE>(KvTestGetData(somSelf)->pszNote));
    Log("wpUnInitData");
    PARENT(wpUnInitData)(somSelf);
}

// The class's own key: KVNOTE=<text>.
BOOL SOMLINK KvTest_wpSetup(WPFolder* somSelf, PSZ setup) {
    // The parent sees the whole setup string and alone decides the result; a missing or overlong
    // note does not change ok.
    BOOL ok = PARENT(wpSetup)(somSelf, setup);
    const char* at = setup ? std::strstr(setup, "KVNOTE=") : nullptr;
    if (at) {
        at += 7;
        // The value ends at the next semicolon or at the end of the string.
        // "TITLE=A;KVNOTE=abc;X=1" gives n = 3 and the note "abc". Without the key the old note
        // stays.
        std::size_t n = std::strcspn(at, ";");
        std::snprintf(KvTestGetData(somSelf)->pszNote, kNoteSize, "%.*s", static_cast<int>(n), at);
    }
    Log("wpSetup");
    return ok;
}

BOOL SOMLINK KvTest_wpSaveState(WPFolder* somSelf) {
    BOOL ok = PARENT(wpSaveState)(somSelf);
    KvTestData* d = KvTestGetData(somSelf);
    // The call stands left of &&, so it runs even when an earlier step has failed. One failure
    // makes the result FALSE but does not keep the other value from being saved.
    ok = _wpSaveLong(somSelf, kClassKey, 1, d->ulCount) && ok;
    ok = _wpSaveString(somSelf, kClassKey, 2, d->pszNote) && ok;
    Log("wpSaveState");
    return ok;
}

BOOL SOMLINK KvTest_wpRestoreState(WPFolder* somSelf, ULONG reserved) {
    BOOL ok = PARENT(wpRestoreState)(somSelf, reserved);
    KvTestData* d = KvTestGetData(somSelf);
    ok = _wpRestoreLong(somSelf, kClassKey, 1, &d->ulCount) && ok;
    // Tells _wpRestoreString how much room the note has; the variable is passed by address, so it
    // is set afresh for each call.
    ULONG cb = kNoteSize;
    ok = _wpRestoreString(somSelf, kClassKey, 2, d->pszNote, &cb) && ok;
    // Asks for a deferred save in the middle of restoring and logs the answer, so a test can see
    // how the runtime treats that request. The answer does not affect ok.
    Log(std::string("wpRestoreState ") + (_wpSaveDeferred(somSelf) ? "deferred" : "refused"));
    return ok;
}

BOOL SOMLINK KvTest_wpCopiedFromTemplate(WPFolder* somSelf) {
    BOOL ok = PARENT(wpCopiedFromTemplate)(somSelf);
    // Differs from the 0 set in wpInitData, so Count shows whether an object came from a template.
    // Set after the parent has run.
    KvTestGetData(somSelf)->ulCount = 100;
    Log("wpCopiedFromTemplate");
    return ok;
}

ULONG SOMLINK KvTest_wpConfirmDelete(WPFolder* somSelf, ULONG confirmations) {
    ULONG answer = PARENT(wpConfirmDelete)(somSelf, confirmations);
    // The parent's answer is logged as a number and passed on unchanged.
    Log("wpConfirmDelete " + std::to_string(answer));
    return answer;
}

void SOMLINK M_KvTest_wpclsInitData(M_WPFolder* somSelf) {
    MPARENT(wpclsInitData)(somSelf);
    Log("wpclsInitData");
}

void SOMLINK M_KvTest_wpclsUnInitData(M_WPFolder* somSelf) {
    // Logged before the parent runs, the mirror image of wpclsInitData, which logs after it.
    Log("wpclsUnInitData");
    MPARENT(wpclsUnInitData)(somSelf);
}

// Returns a literal: the cast only satisfies the PSZ type, and callers must neither write to the
// text nor free it.
PSZ SOMLINK M_KvTest_wpclsQueryTitle(M_WPFolder*) { return const_cast<PSZ>("Testordner"); }
PSZ SOMLINK M_KvTest_clsGreeting(M_WPFolder*) { return const_cast<PSZ>("Hallo"); }

// Brings methods of different signatures to the one pointer type of the tables. Nothing checks the
// signature after that, so each function must match the type its callers use, such as
// somTD_KvTest_Bump.
template <typename F>
somMethodProc Proc(F f) {
    return reinterpret_cast<somMethodProc>(f);
}

// Returns true for a version that must be refused. 0.0, 1.0 and 1.1 pass, while 1.2 and 2.0 are
// reported and refused.
bool BadVersion(const char* name, integer4 major, integer4 minor) {
    if ((major == 0 || major == 1) && minor <= 1) return false;
    somPrintf("%s: Error, bad version numbers.\n", name);
    SOMError(SOMERROR_BadVersion, __FILE__, __LINE__);
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SOMClass* SOMLINK M_KvTestNewClass(integer4 major, integer4 minor) {
    if (BadVersion("M_KvTestNewClass", major, minor)) return nullptr;
    // Later calls get the class built by the first one. The version check stands before this, so a
    // bad version yields null even when the class exists.
    if (M_KvTestClassData.classObject) return M_KvTestClassData.classObject;
    SOMClassMgr* mgr = somEnvironmentNew();
    if (!mgr) SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
    // Creates the parent class first, so that somFindClass can find it by name on the next line.
    M_WPFolderNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "M_WPFolder", 1, 2);
    if (!parent) SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
    static const somNewMethod methods[] = {
        {&M_KvTestClassData.clsGreeting, "clsGreeting", Proc(M_KvTest_clsGreeting)}};
    static const somOverride overrides[] = {{"wpclsInitData", Proc(M_KvTest_wpclsInitData)},
                                            {"wpclsUnInitData", Proc(M_KvTest_wpclsUnInitData)},
                                            {"wpclsQueryTitle", Proc(M_KvTest_wpclsQueryTitle)}};
    // The 0 says that the metaclass adds no instance data. The counts 1 and 3 are written by hand
    // and must follow the two tables above.
    static const somClassInfo info{"M_KvTest", 1, 1, 0, methods, 1, overrides, 3};
    return somBuildClass(&info, parent, somFindClass(mgr, "SOMClass", 0, 0),
                         reinterpret_cast<somClassDataStructure*>(&M_KvTestClassData), &M_KvTestCClassData);
}

__attribute__((visibility("default"))) SOMClass* SOMLINK KvTestNewClass(integer4 major, integer4 minor) {
    if (BadVersion("KvTestNewClass", major, minor)) return nullptr;
    if (KvTestClassData.classObject) return KvTestClassData.classObject;
    SOMClassMgr* mgr = somEnvironmentNew();
    if (!mgr) SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
    WPFolderNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "WPFolder", 1, 2);
    if (!parent) SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
    // The metaclass has to exist before the class, since somBuildClass takes it as an argument.
    // Version 0, 0 passes BadVersion and asks for no particular version.
    M_KvTestNewClass(0, 0);
    SOMClass* meta = somFindClass(mgr, "M_KvTest", 0, 0);
    if (!meta) SOMError(SOMERROR_NoMetaClass, __FILE__, __LINE__);
    static const somNewMethod methods[] = {{&KvTestClassData.Bump, "Bump", Proc(KvTest_Bump)},
                                           {&KvTestClassData.Count, "Count", Proc(KvTest_Count)}};
    static const somOverride overrides[] = {
        {"wpInitData", Proc(KvTest_wpInitData)},         {"wpUnInitData", Proc(KvTest_wpUnInitData)},
        {"wpSetup", Proc(KvTest_wpSetup)},               {"wpSaveState", Proc(KvTest_wpSaveState)},
        {"wpRestoreState", Proc(KvTest_wpRestoreState)}, {"wpCopiedFromTemplate", Proc(KvTest_wpCopiedFromTemplate)},
        {"wpConfirmDelete", Proc(KvTest_wpConfirmDelete)}};
    // The counts 2 and 7 must be kept equal to the lengths of the tables; an override added
    // without raising the 7 would lie outside the stated range.
    static const somClassInfo info{"KvTest", 1, 1, sizeof(KvTestData), methods, 2, overrides, 7};
    return somBuildClass(&info, parent, meta, reinterpret_cast<somClassDataStructure*>(&KvTestClassData),
                         &KvTestCClassData);
}

// For the tests: what was called since the last clear, and the note.
__attribute__((visibility("default"))) const char* KvTestLog() { return eventLog.c_str(); }
__attribute__((visibility("default"))) void KvTestClearLog() { eventLog.clear(); }
// Returns the object's own buffer, not a copy. It is valid until wpUnInitData frees it, and a
// later setup or restore changes its text.
__attribute__((visibility("default"))) const char* KvTestNote(WPFolder* somSelf) {
    return KvTestGetData(somSelf)->pszNote;
}

}  // extern "C"
