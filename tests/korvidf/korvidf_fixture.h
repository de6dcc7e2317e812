// The test machine of the user desktop class: KORVIDF.DLL as the build made
// it, installed as C:\OS2\DLL\KORVIDF.DLL and registered as
// the class "KorvidF"; a user profile in use, C:\Benutzer\Anna\OS2.INI, whose
// desktop <WP_DESKTOP> is a KorvidF folder in C:\Benutzer\Anna; a help
// library standing in for KORVID.HLP along HELP; a PM message queue on the
// test's thread and the PM test driver, which answers the class's message
// boxes; the platform clock stands still, so no deferred save happens
// unless a test steps it. What the login program and the desktop switcher
// leave on the machine (the shared state block after a login of Anna, the
// switcher's semaphore, its profile-reset lock) is there as Start() is told.
//
// The class library runs in the test's process as in the shell's: its
// methods are called through the object runtime (_wpOpen, _wpDisplayMenu
// ...) or by name (Call<BOOL>(object, "RootDesktop")), its data read and
// changed through the class's data token (Data(object)).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define INCL_WIN
#include "KorvidF.h"
#include "Share.h"
#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "kvtest/pmloop.h"
#include "os2.h"
#include "os2/pmwp.h"
#include "os2/wpdesk.h"
#include "wps/classinfo.h"
#include "wps/runtime.h"

namespace korvidftest {

using namespace kv::literals;
namespace fs = std::filesystem;

inline constexpr auto kDesktopTitle = "Arbeitsoberfläche"_cp850;
inline constexpr const char* kUserDir = "C:\\Benutzer\\Anna";
inline constexpr const char* kUserIni = "C:\\Benutzer\\Anna\\OS2.INI";
inline constexpr const char* kRootUserIni = "C:\\OS2\\OS2.INI";
inline constexpr const char* kSystemIni = "C:\\OS2\\OS2SYS.INI";
inline constexpr const char* kUserEnvironment = "PATH=C:\\OS2\r\nHOME=C:\\Benutzer\\Anna\r\n";
inline constexpr const char* kLockSem = "\\SEM32\\Korvid.LockMarlo";
inline constexpr const char* kMarloSem = "\\SEM32\\Korvid.Marlo";

// What stands on the machine when the class comes up.
struct Machine {
    bool share = true;     // the block as the login program leaves it after Anna's login
    bool switcher = true;  // "\SEM32\Korvid.Marlo"
    int lock = -1;         // the switcher's "\SEM32\Korvid.LockMarlo": -1 none, 0 reset, 1 posted
    bool desktop = true;   // the user's desktop <WP_DESKTOP>, made by WinCreateObject
};

// A UTF-8 text in code page 850, for tables of expected texts.
inline std::string Cp(std::string_view utf8) {
    std::string out;
    kv::Utf8ToCp850(utf8, out);
    return out;
}

inline std::vector<int>& SomErrors() {
    static std::vector<int> errors;
    return errors;
}
inline void SOMLINK RecordSomError(int code, const char*, int) { SomErrors().push_back(code); }

// The help library the page asks for: KORVID.HLP with panel 80.
inline constexpr const char* kHelpLibrary = "KORVID.HLP";

class KorvidFFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2/DLL"));
        fs::create_directories(m.Host('C', "Benutzer/Anna"));
        fs::copy_file(kvtest::BinDir() + "/KORVIDF.DLL", m.Host('C', "OS2/DLL/KORVIDF.DLL"));
        std::string help = kvtest::ReadHostFile(kvtest::BinDir() + "/KORVIDF_TEST.HLP");
        ASSERT_FALSE(help.empty()) << "the build makes KORVIDF_TEST.HLP in " << kvtest::BinDir();
        kvtest::WriteHostFile(m.Host('C', std::string("OS2/HELP/") + kHelpLibrary), help);
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("USER_INI", kUserIni, 1);
        setenv("SYSTEM_INI", kSystemIni, 1);
        setenv("HELP", "C:\\OS2\\HELP", 1);
        kv::machine::Reload();
        kv::clock::SetManual(true);
        SomErrors().clear();
        savedError_ = SOMError;
        SOMError = RecordSomError;
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterObjectClass("KorvidF", "KORVIDF"));
    }

    void TearDown() override {
        for (const auto& e : driver.Errors()) ADD_FAILURE() << e;
        for (WPObject* o : kv::wps::AwakeObjects())
            for (const kv::wps::View& v : kv::wps::StateOf(o).views)
                if (WinIsWindow(0, v.frame)) WinDestroyWindow(v.frame);
        Pump();
        kv::wps::SetShellHooks({});
        kv::wps::ShutdownRuntime();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        if (marlo) DosCloseEventSem(marlo);
        if (lock) DosCloseEventSem(lock);
        if (share) DosFreeMem(share);
        kv::clock::SetManual(false);
        SOMError = savedError_;
        for (const char* name : {"HELP", "USER_INI", "SYSTEM_INI", "OS2_LIBPATH"}) unsetenv(name);
    }

    // Puts what the machine holds in place, then makes the desktop (and
    // with it the class, its wpclsInitData).
    void Start(const Machine& what = {}) {
        if (what.share) {
            ASSERT_EQ(ShareCreateOrOpen(&share), NO_ERROR);
            ASSERT_TRUE(ShareSetRootPaths(share, kRootUserIni, kSystemIni));
            ASSERT_TRUE(ShareLayoutSlots(share));
            ASSERT_TRUE(ShareWriteSlot(share, share->pszUserIni, kUserIni));
            ASSERT_TRUE(ShareWriteSlot(share, share->pszSystemIni, kSystemIni));
            ASSERT_TRUE(ShareWriteEnvironment(share, kUserEnvironment));
            share->ulFlag = 0x40;
        }
        if (what.switcher) {
            ASSERT_EQ(DosCreateEventSem(kMarloSem, &marlo, 0, FALSE), NO_ERROR);
        }
        if (what.lock >= 0) {
            ASSERT_EQ(DosCreateEventSem(kLockSem, &lock, 0, what.lock ? TRUE : FALSE), NO_ERROR);
        }
        if (!what.desktop) return;
        HOBJECT h = WinCreateObject("KorvidF", kDesktopTitle.c_str(), "OBJECTID=<WP_DESKTOP>", kUserDir, 0);
        ASSERT_NE(h, 0u);
        desktop = kv::wps::ObjectFromHandle(h);
        ASSERT_NE(desktop, nullptr);
        ASSERT_STREQ(somGetClassName(desktop), "KorvidF");
        dir = PathOf(desktop);
        ASSERT_FALSE(dir.empty());
        if (!lock) {
            ASSERT_EQ(DosOpenEventSem(kLockSem, &lock), NO_ERROR);
        }
    }

    // Another KorvidF folder beside the desktop: not the current desktop.
    WPObject* OtherDesktop(const char* title = "Zweite") {
        HOBJECT h = WinCreateObject("KorvidF", title, "", kUserDir, 0);
        return h ? kv::wps::ObjectFromHandle(h) : nullptr;
    }

    static std::string PathOf(WPObject* o) {
        char path[CCHMAXPATH];
        ULONG cb = sizeof path;
        return _wpQueryRealName(o, path, &cb, TRUE) ? path : "";
    }

    // ---- the class ----

    static HMODULE Module() {
        HMODULE h = 0;
        return DosQueryModuleHandle("KORVIDF", &h) == NO_ERROR ? h : 0;
    }
    // An export of the library by name, or NULL.
    static void* Export(const char* name) {
        PFN pfn = nullptr;
        if (DosQueryProcAddr(Module(), 0, name, &pfn) != NO_ERROR || !pfn) return nullptr;
        void* p = nullptr;
        static_assert(sizeof p == sizeof pfn);
        std::memcpy(&p, &pfn, sizeof p);
        return p;
    }
    static SOMClass* Class() { return kv::wps::ClassByName("KorvidF"); }
    static KorvidFData* Data(WPObject* o) {
        auto* cclass = static_cast<somCClassDataStructure*>(Export("KorvidFCClassData"));
        return cclass ? static_cast<KorvidFData*>(somDataResolve(o, cclass->instanceDataToken)) : nullptr;
    }
    // A method of the class by its name: Call<BOOL>(o, "RootDesktop").
    template <typename R, typename... A>
    static R Call(WPObject* o, const char* method, A... args) {
        auto proc = reinterpret_cast<R(SOMLINK*)(WPObject*, A...)>(somResolveByName(somGetClass(o), method));
        return proc(o, args...);
    }
    static HMODULE QueryModuleHandle() {
        SOMClass* cls = Class();
        auto proc = reinterpret_cast<HMODULE(SOMLINK*)(SOMClass*)>(
            somResolveByName(somGetClass(cls), "clsQueryModuleHandle"));
        return proc(cls);
    }

    // ---- the object store ----

    static kv::wps::ClassInfo StoreOf(const std::string& os2Path) {
        kv::wps::ClassInfo info;
        EXPECT_TRUE(kv::wps::ReadFileSystemStore(os2Path, info)) << os2Path;
        return info;
    }
    // The number saved under (classKey, key) in the directory's record; none: empty.
    static std::string SavedLong(const std::string& os2Path, const char* classKey, ULONG key = KEY_FLAG) {
        ULONG v = 0;
        if (!kv::wps::RestoreLong(StoreOf(os2Path), classKey, key, v)) return "none";
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
        return text;
    }

    // ---- the named objects ----

    // Posted (free), reset (taken), or missing.
    static std::string LockState() {
        HEV hev = 0;
        if (DosOpenEventSem(kLockSem, &hev) != NO_ERROR) return "missing";
        APIRET rc = DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN);
        DosCloseEventSem(hev);
        return rc == NO_ERROR ? "posted" : "reset";
    }
    void ResetLock() {
        ULONG n = 0;
        ASSERT_NE(lock, 0u);
        DosResetEventSem(lock, &n);
    }
    ULONG SwitchPosts() const {
        ULONG n = 0;
        if (marlo) DosQueryEventSem(marlo, &n);
        return n;
    }
    // The whole block, byte for byte.
    std::string Block() const {
        return share ? std::string(reinterpret_cast<const char*>(share), SHARE_SIZE) : std::string();
    }

    // ---- PM ----

    void Pump() { kvtest::Pump(hab); }
    // Runs the message loop until the driver's script has ended.
    void RunScript() { kvtest::RunScript(driver, hab, hmq); }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : driver.MessageBoxes()) texts.push_back(kv::Cp850ToUtf8(b.text));
        return texts;
    }

    kv::pmtest::Driver driver;  // first: the console is headless before PM starts
    kvtest::TempMachine m;
    HAB hab = 0;
    HMQ hmq = 0;
    WPObject* desktop = nullptr;
    std::string dir;  // the desktop's directory
    PSHARE1 share = nullptr;
    HEV marlo = 0;
    HEV lock = 0;  // the test's own handle of the profile-reset lock

private:
    somTD_SOMError savedError_ = nullptr;
};

}  // namespace korvidftest
