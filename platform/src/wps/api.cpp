// The object calls of any program (os2/pmwp.h) and the profile's objects to
// install, on the runtime of this process.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/profile.h"
#include "kv/trace.h"
#include "kv/wps.h"
#include "os2/dosmodule.h"
#include "os2/errors.h"
#include "os2/pmwp.h"
#include "os2/prf.h"
#include "os2/wpfolder.h"
#include "som/kernel.h"
#include "wps/runtime.h"
#include "wps/setupstring.h"

namespace kv::wps {
namespace {

// Under this application name each key describes one object as "title;class;location", and the
// key's value is its setup string.
constexpr const char* kInstallApp = "PM_InstallObject";
// Holds the same keys again, as marks for the entries that have been carried out.
constexpr const char* kInstalledApp = "PM_Workplace:Installed";

// Makes null strings printable, since a null pointer for %s is undefined.
const char* Show(PCSZ s) { return s ? s : "(null)"; }

// The module loads and exports the class's creation function by name.
bool ModuleHoldsClass(PCSZ className, PCSZ module) {
    char failed[CCHMAXPATH] = "";
    HMODULE hmod = 0;
    if (DosLoadModule(failed, sizeof failed, module, &hmod) != NO_ERROR) {
        KV_TRACE(Wps, "class %s: the module %s does not load (%s)", className, module, failed);
        return false;
    }
    PFN fn = nullptr;
    // For a class Foo the entry is FooNewClass, the same pattern that KV_NEWCLASS produces for the
    // runtime's own classes.
    std::string entry = std::string(className) + "NewClass";
    bool found = DosQueryProcAddr(hmod, 0, entry.c_str(), &fn) == NO_ERROR && fn;
    if (!found) KV_TRACE(Wps, "class %s: %s has no %s", className, module, entry.c_str());
    // The module was loaded just for this check and is released whether or not the entry was
    // found.
    DosFreeModule(hmod);
    return found;
}

// The object that a new one would replace: the one of the setup string's
// object id, else one of that class and title in the folder.
WPObject* Existing(SOMClass* cls, const std::string& title, const std::string& setup, WPFolder* folder) {
    // An object id that no object bears yet does not end the search; it goes on by class and
    // title.
    if (auto id = SetupValue(ParseSetup(setup), "OBJECTID"); id && !id->empty())
        if (HOBJECT h = HandleOfObjectId(*id)) return ObjectFromHandle(h);
    PopulateFolder(folder);
    // The class must be the very same one: an object of a subclass with the same title is no
    // match.
    for (WPObject* o = _wpQueryContent(folder, nullptr, QC_FIRST); o; o = _wpQueryContent(folder, o, QC_NEXT))
        if (somGetClass(o) == cls && StateOf(o).title == title) return o;
    return nullptr;
}

}  // namespace

// Returns how many entries were created or updated in this call. Marked entries are skipped, so an
// object that was installed once and then destroyed does not come back.
unsigned InstallProfileObjects() {
    const char* profile = std::getenv("USER_INI");
    if (!profile || !*profile) return 0;
    ULONG size = 0;
    // A null key asks for the list of key names, each ending in a zero byte.
    if (!PrfQueryProfileSize(HINI_USERPROFILE, kInstallApp, nullptr, &size) || size == 0) return 0;
    // The extra zero byte makes sure that the loop below meets an empty name and stops.
    std::vector<char> keys(size + 1, '\0');
    if (!PrfQueryProfileData(HINI_USERPROFILE, kInstallApp, nullptr, keys.data(), &size)) return 0;
    unsigned made = 0;
    for (const char* key = keys.data(); *key; key += std::strlen(key) + 1) {
        char done[2] = "";
        if (PrfQueryProfileString(HINI_USERPROFILE, kInstalledApp, key, "", done, sizeof done) > 0 && done[0]) continue;
        char setup[1024] = "";
        PrfQueryProfileString(HINI_USERPROFILE, kInstallApp, key, "", setup, sizeof setup);
        std::string entry = key;
        // "Editor;WPFolder;<WP_DESKTOP>" has its separators at 6 and 15, which gives the title
        // "Editor", the class "WPFolder" and the location "<WP_DESKTOP>". Further semicolons stay
        // in the location. The inner choice keeps npos from wrapping to 0 when 1 is added.
        auto first = entry.find(';'), second = entry.find(';', first == std::string::npos ? first : first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            KV_TRACE(Wps, "PM_InstallObject %s: not \"title;class;location\"", key);
            continue;
        }
        std::string title = entry.substr(0, first), cls = entry.substr(first + 1, second - first - 1),
                    location = entry.substr(second + 1);
        // The mark is written after success alone, so a failed entry is tried again in the next
        // call. CO_UPDATEIFEXISTS lets an entry whose mark was lost update its object and not make
        // a second one.
        if (WinCreateObject(cls.c_str(), title.c_str(), setup, location.c_str(), CO_UPDATEIFEXISTS)) {
            PrfWriteProfileString(HINI_USERPROFILE, kInstalledApp, key, "1");
            ++made;
        }
    }
    return made;
}

}  // namespace kv::wps

using namespace kv::wps;

extern "C" {

// Registering records which module holds the class in the system profile. The class itself is not
// created here.
BOOL APIENTRY WinRegisterObjectClass(PCSZ pszClassName, PCSZ pszModName) {
    KV_TRACE(Wps, "WinRegisterObjectClass(%s, %s)", Show(pszClassName), Show(pszModName));
    if (!pszClassName || !*pszClassName || !pszModName || !*pszModName) return FALSE;
    if (!ModuleHoldsClass(pszClassName, pszModName)) return FALSE;
    return PrfWriteProfileString(HINI_SYSTEMPROFILE, kv::som::kClassTableApp, pszClassName, pszModName);
}

BOOL APIENTRY WinDeregisterObjectClass(PCSZ pszClassName) {
    KV_TRACE(Wps, "WinDeregisterObjectClass(%s)", Show(pszClassName));
    if (!pszClassName || kv::som::ModuleOfClass(pszClassName).empty()) return FALSE;
    // A null value removes the key from the profile.
    return PrfWriteProfileString(HINI_SYSTEMPROFILE, kv::som::kClassTableApp, pszClassName, nullptr);
}

// Class and location are required, while a null title or setup string counts as empty. The result
// is 0 on failure.
HOBJECT APIENTRY WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                                 ULONG ulFlags) {
    KV_TRACE(Wps, "WinCreateObject(%s, %s, %s, %s, %u)", Show(pszClassName), Show(pszTitle), Show(pszSetupString),
             Show(pszLocation), ulFlags);
    if (!pszClassName || !pszLocation) return 0;
    SOMClass* cls = ClassByName(pszClassName);
    WPObject* folder = ObjectFromId(pszLocation);
    if (!cls || !folder || !IsFolder(folder)) {
        KV_TRACE(Wps, "WinCreateObject: %s", !cls ? "no such class" : "the location is no folder");
        return 0;
    }
    std::string title = pszTitle ? pszTitle : "", setup = pszSetupString ? pszSetupString : "";
    // Taken before the search and held until the return, so that finding an old object and acting
    // on it are one step for others that take this lock.
    StoreLock lock;
    if (WPObject* old = Existing(cls, title, setup, folder)) {
        if (ulFlags == CO_FAILIFEXISTS) return 0;
        // An update applies the setup string alone; pszTitle is not applied to the object found.
        if (ulFlags == CO_UPDATEIFEXISTS) {
            if (!_wpSetup(old, const_cast<PSZ>(setup.c_str()))) return 0;
            _wpSaveImmediate(old);
            return _wpQueryHandle(old);
        }
        // With other flags the old object is replaced. It has to go first, and if it refuses,
        // nothing new is made.
        if (!_wpFree(old)) return 0;
    }
    WPObject* made = CreateObject(cls, title, setup, folder);
    return made ? _wpQueryHandle(made) : 0;
}

BOOL APIENTRY WinDestroyObject(HOBJECT hObject) {
    KV_TRACE(Wps, "WinDestroyObject(%08X)", hObject);
    WPObject* object = ObjectFromHandle(hObject);
    // Going through the method lets a class's own wpFree run, so a folder destroys its contents
    // first.
    return object && _wpFree(object);
}

HOBJECT APIENTRY WinQueryObject(PCSZ pszObjectID) {
    WPObject* object = ObjectFromId(pszObjectID);
    HOBJECT h = object ? _wpQueryHandle(object) : 0;
    KV_TRACE(Wps, "WinQueryObject(%s) = %08X", Show(pszObjectID), h);
    return h;
}

// A null setup string counts as empty, and the object is still saved.
BOOL APIENTRY WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString) {
    KV_TRACE(Wps, "WinSetObjectData(%08X, %s)", hObject, Show(pszSetupString));
    WPObject* object = ObjectFromHandle(hObject);
    if (!object || !_wpSetup(object, const_cast<PSZ>(pszSetupString ? pszSetupString : ""))) return FALSE;
    return _wpSaveImmediate(object);
}

BOOL APIENTRY WinOpenObject(HOBJECT hObject, ULONG ulView, BOOL) {
    WPObject* object = ObjectFromHandle(hObject);
    if (!object) return FALSE;
    // The window handle is not used as the result, because 0 is no sure failure: a data file that
    // starts a program opens no window.
    _wpViewObject(object, 0, ulView, 0);
    return TRUE;
}

}  // extern "C"
