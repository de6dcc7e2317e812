// The test machine of the user object class: KORVID.DLL as the build made
// it, installed as C:\OS2\DLL\KORVID.DLL and registered as the class
// "Korvid"; a desktop <WP_DESKTOP> and a templates folder <WP_TEMPS>; the
// help library along HELP; a MAKEINI stand-in (tests/common/helpers/
// fake_makeini: logs its arguments, writes "INI" into the profile, fails
// for a profile whose path holds KV_MAKEINI_FAIL) and the resource files it
// is given; a PM message queue on the test's thread and the PM test driver,
// which answers the class's message boxes and dialogs; the platform clock
// stands still, so no deferred save happens unless a test steps it. On
// request the card-reader stand-in (MAGCALLS.DLL fed through a pipe), the
// shared state block of the login program and the desktop switcher's
// semaphore.
//
// The class library runs in the test's process as in the shell's: its
// methods are called through the object runtime (_wpOpen, _wpDelete ...) or
// by name (Call<...>(object, "CheckPassword")), its record is read and
// changed through the class's data token (Data(object)).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define INCL_WIN
#include "EA.h"
#include "Korvid.h"
#include "Share.h"
#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "kvtest/pmloop.h"
#include "os2.h"
#include "os2/pmwp.h"
#include "os2/wpdesk.h"
#include "os2/wpfolder.h"
#include "wps/classinfo.h"
#include "wps/runtime.h"

namespace korvidtest {

using namespace kv::literals;
namespace fs = std::filesystem;

inline constexpr auto kDesktopTitle = "Arbeitsoberfläche"_cp850;
// The folder of the users made on the desktop.
inline const std::string kDesktopDir = std::string("C:\\") + kDesktopTitle.c_str();

// A resource file of the user profile with a desktop definition, and one of
// a system profile.
inline const std::string kIniRc =
    "CODEPAGE 850\r\nSTRINGTABLE\r\nBEGIN\r\n"
    "  \"PM_InstallObject\" \"Desktop;WPDesktop;<WP_NOWHERE>\" \"OBJECTID=<WP_DESKTOP>\"\r\nEND\r\n";
inline const std::string kIniSysRc = "CODEPAGE 850\r\nSTRINGTABLE\r\nBEGIN\r\nEND\r\n";

// The variables of a new user's default environment, cleared for each test.
inline constexpr const char* kEnvironmentNames[] = {"PROTSHELL", "RUNWORKPLACE", "OS2_SHELL", "COMSPEC",
                                                    "RESTARTOBJECTS"};

struct Options {
    char bootDrive = 'C';     // the machine has the drives C and D
    bool cardReader = false;  // MAGCALLS.DLL in C:\OS2\DLL, cards swiped with Swipe()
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
inline std::string& SomOutput() {
    static std::string output;
    return output;
}
inline void SOMLINK RecordSomError(int code, const char*, int) { SomErrors().push_back(code); }
inline int SOMLINK RecordSomChar(char c) {
    SomOutput() += c;
    return 1;
}

class KorvidFixture : public ::testing::Test {
public:
    explicit KorvidFixture(Options options = {}) : options_(options), m({'C', 'D'}, options.bootDrive) {}

protected:
    void SetUp() override {
        for (char d : {'C', 'D'}) {
            fs::create_directories(m.Host(d, "OS2/DLL"));
            fs::copy_file(kvtest::BinDir() + "/fake_makeini", m.Host(d, "OS2/MAKEINI.EXE"));
        }
        fs::copy_file(kvtest::BinDir() + "/KORVID.DLL", m.Host('C', "OS2/DLL/KORVID.DLL"));
        std::string help = kvtest::ReadHostFile(kvtest::BinDir() + "/Korvid.HLP");
        ASSERT_FALSE(help.empty()) << "the build makes Korvid.HLP in " << kvtest::BinDir();
        kvtest::WriteHostFile(m.Host('C', "OS2/HELP/Korvid.HLP"), help);
        for (char d : {'C', 'D'}) {
            kvtest::WriteHostFile(m.Host(d, "OS2/INI.RC"), kIniRc);
            kvtest::WriteHostFile(m.Host(d, "OS2/INISYS.RC"), kIniSysRc);
        }
        makeIniLog = m.Root() + "/makeini.log";
        setenv("KV_MAKEINI_LOG", makeIniLog.c_str(), 1);
        unsetenv("KV_MAKEINI_FAIL");
        if (options_.cardReader) {
            fs::copy_file(kvtest::BinDir() + "/MAGCALLS.DLL", m.Host('C', "OS2/DLL/MAGCALLS.DLL"));
            setenv("KV_CARD_PIPE", m.Host('C', "card.pipe").c_str(), 1);
        }
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        setenv("HELP", "C:\\OS2\\HELP", 1);
        for (const char* name : kEnvironmentNames) unsetenv(name);
        kv::machine::Reload();
        kv::clock::SetManual(true);

        SomErrors().clear();
        SomOutput().clear();
        savedError_ = SOMError;
        savedOutChar_ = SOMOutCharRoutine;
        SOMError = RecordSomError;
        SOMOutCharRoutine = RecordSomChar;

        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterObjectClass("Korvid", "KORVID"));
        desktop = WinCreateObject("WPDesktop", kDesktopTitle.c_str(), "OBJECTID=<WP_DESKTOP>", "C:\\", 0);
        ASSERT_NE(desktop, 0u);
        templates = WinCreateObject("WPTemplates", "Schablonen", "OBJECTID=<WP_TEMPS>", "<WP_DESKTOP>", 0);
        ASSERT_NE(templates, 0u);
    }

    void TearDown() override {
        for (const auto& e : driver.Errors()) ADD_FAILURE() << e;
        // The views go before the objects, so that no page outlives its object.
        for (WPObject* o : kv::wps::AwakeObjects())
            for (const kv::wps::View& v : kv::wps::StateOf(o).views)
                if (WinIsWindow(0, v.frame)) WinDestroyWindow(v.frame);
        Pump();
        kv::wps::ShutdownRuntime();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        if (marlo) DosCloseEventSem(marlo);
        kv::fault::Clear();
        kv::clock::SetManual(false);
        SOMError = savedError_;
        SOMOutCharRoutine = savedOutChar_;
        for (const char* name : {"KV_MAKEINI_LOG", "KV_MAKEINI_FAIL", "KV_CARD_PIPE", "HELP", "USER_INI",
                                 "SYSTEM_INI", "OS2_LIBPATH"})
            unsetenv(name);
        for (const char* name : kEnvironmentNames) unsetenv(name);
    }

    // ---- users ----

    // A new user object (WinCreateObject: wpInitData, wpSetup, a save).
    WPObject* NewUser(const std::string& title = "Gast", const std::string& setup = "",
                      const std::string& location = "<WP_DESKTOP>") {
        HOBJECT h = WinCreateObject("Korvid", title.c_str(), setup.c_str(), location.c_str(), 0);
        return h ? kv::wps::ObjectFromHandle(h) : nullptr;
    }
    static std::string PathOf(WPObject* o) {
        char path[CCHMAXPATH];
        ULONG cb = sizeof path;
        return _wpQueryRealName(o, path, &cb, TRUE) ? path : "";
    }
    // The host path of an OS/2 path of drive C or D.
    std::string Host(const std::string& os2Path) const {
        std::string rel = os2Path.substr(3);
        for (char& c : rel)
            if (c == '\\') c = '/';
        return m.Host(os2Path[0], kv::Cp850ToUtf8(rel));
    }

    // ---- the class ----

    static HMODULE Module() {
        HMODULE h = 0;
        return DosQueryModuleHandle("KORVID", &h) == NO_ERROR ? h : 0;
    }
    // An export of the library: data (Export<somCClassDataStructure>) or a
    // function (ExportProc<SOMClass*(SOMLINK*)(integer4, integer4)>).
    template <typename T>
    static T* Export(const char* name) {
        PFN pfn = nullptr;
        if (DosQueryProcAddr(Module(), 0, name, &pfn) != NO_ERROR || !pfn) return nullptr;
        void* p = nullptr;
        static_assert(sizeof p == sizeof pfn);
        std::memcpy(&p, &pfn, sizeof p);
        return static_cast<T*>(p);
    }
    template <typename F>
    static F ExportProc(const char* name) {
        PFN pfn = nullptr;
        if (DosQueryProcAddr(Module(), 0, name, &pfn) != NO_ERROR || !pfn) return nullptr;
        F f = nullptr;
        static_assert(sizeof f == sizeof pfn);
        std::memcpy(&f, &pfn, sizeof f);
        return f;
    }
    static SOMClass* Class() { return kv::wps::ClassByName("Korvid"); }
    // The user record of an object, through the class's data token.
    static KorvidData* Data(WPObject* o) {
        auto* cclass = Export<somCClassDataStructure>("KorvidCClassData");
        return cclass ? static_cast<KorvidData*>(somDataResolve(o, cclass->instanceDataToken)) : nullptr;
    }
    // A method of the class by its name: Call<BOOL>(o, "ProfilesCreated").
    template <typename R, typename... A>
    static R Call(WPObject* o, const char* method, A... args) {
        auto proc = reinterpret_cast<R(SOMLINK*)(WPObject*, A...)>(somResolveByName(somGetClass(o), method));
        return proc(o, args...);
    }
    // Replaces a text of the record as the class does (the object's memory).
    static void SetText(WPObject* o, PSZ* field, const std::string& text) {
        PSZ p = reinterpret_cast<PSZ>(_wpAllocMem(o, static_cast<ULONG>(text.size() + 1), nullptr));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, text.c_str(), text.size() + 1);
        _wpFreeMem(o, reinterpret_cast<PBYTE>(*field));
        *field = p;
    }

    // ---- what the user's directory holds ----

    static std::string Ascii(const std::string& dir, const char* ea) {
        char buf[4096] = "";
        USHORT cb = sizeof buf;
        return EAReadASCII(dir.c_str(), ea, buf, &cb) ? std::string(buf) : "(unreadable)";
    }
    static ULONG FlagsEa(const std::string& dir) {
        ULONG v = 0xCCCCCCCC;
        STRUC_EAT_DATA value = {0, sizeof v, &v};
        return EARead(dir.c_str(), "KORVID.FLAGS", &value) && value.uscValue == 4 ? v : 0xCCCCCCCC;
    }
    static std::vector<std::string> HistoryOf(const std::string& dir) {
        std::vector<std::string> texts(256, std::string(64, '\0'));
        std::vector<STRUC_EAT_DATA> values;
        for (auto& t : texts) values.push_back({0, 64, t.data()});
        values.push_back({0, 0, nullptr});
        std::vector<std::string> out;
        if (!EAReadMV(dir.c_str(), ".HISTORY", EAT_MVMT, values.data())) return {"(unreadable)"};
        for (const auto& v : values) {
            if (!v.pValue || v.uscValue == 0) break;
            out.emplace_back(static_cast<const char*>(v.pValue), v.uscValue);
        }
        return out;
    }
    // The names of a path's EAs in the order the store keeps them.
    static std::vector<std::string> EaNames(const std::string& path) {
        std::vector<char> buf(65536);
        ULONG count = 0xFFFFFFFF;
        std::vector<std::string> names;
        if (DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>(path.c_str()), 1, buf.data(),
                             static_cast<ULONG>(buf.size()), &count, ENUMEA_LEVEL_NO_VALUE) != NO_ERROR)
            return names;
        const char* p = buf.data();
        for (ULONG i = 0; i < count; ++i) {
            auto* dena = reinterpret_cast<const DENA2*>(p);
            names.emplace_back(dena->szName, dena->cbName);
            if (!dena->oNextEntryOffset) break;
            p += dena->oNextEntryOffset;
        }
        return names;
    }
    static kv::wps::ClassInfo StoreOf(const std::string& dir) {
        kv::wps::ClassInfo info;
        EXPECT_TRUE(kv::wps::ReadFileSystemStore(dir, info)) << dir;
        return info;
    }
    bool HostExists(const std::string& os2Path) const { return fs::exists(Host(os2Path)); }
    std::string MakeIniLog() const { return kvtest::ReadHostFile(makeIniLog); }

    // ---- the login program's block and the desktop switcher ----

    // The shared state block as the login program leaves it after a login.
    void MakeShare() {
        ASSERT_EQ(ShareCreateOrOpen(&share), NO_ERROR);
        ASSERT_TRUE(ShareSetRootPaths(share, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
        ASSERT_TRUE(ShareLayoutSlots(share));
    }
    // The switcher's semaphore, reset.
    void MakeSwitcher() { ASSERT_EQ(DosCreateEventSem("\\SEM32\\Korvid.Marlo", &marlo, 0, FALSE), NO_ERROR); }
    ULONG SwitchPosts() const {
        ULONG n = 0;
        if (marlo) DosQueryEventSem(marlo, &n);
        return n;
    }

    // ---- the card reader ----

    void Swipe(const std::string& line) const {
        int fd = ::open(m.Host('C', "card.pipe").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << "no read is pending";
        std::string text = line + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }

    // ---- PM ----

    void Pump() { kvtest::Pump(hab); }
    // Runs the message loop until the driver's script has ended.
    void RunScript() { kvtest::RunScript(driver, hab, hmq); }
    // The texts of the message boxes shown so far.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : driver.MessageBoxes()) texts.push_back(b.text);
        return texts;
    }

    Options options_;
    kv::pmtest::Driver driver;  // first: the console is headless before PM starts
    kvtest::TempMachine m;
    std::string makeIniLog;
    HAB hab = 0;
    HMQ hmq = 0;
    HOBJECT desktop = 0;
    HOBJECT templates = 0;
    PSHARE1 share = nullptr;
    HEV marlo = 0;

private:
    somTD_SOMError savedError_ = nullptr;
    somTD_SOMOutCharRoutine savedOutChar_ = nullptr;
};

}  // namespace korvidtest
