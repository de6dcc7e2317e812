// The test machine of the installer: drives C (boot) and D, the golden
// CONFIG.SYS of the editor's tests on C:, a user and a system profile, the
// desktop, templates and startup folders, a stand-in for UNPACK.EXE
// (helpers/fake_unpack) along PATH, country 49, and an installation source
// C:\INSTALL laid out from the build's files. The installer runs in the
// test's process as the program runs it (InitInstaller with the path
// C:\INSTALL\ZELLSETUP.EXE, CreateMainWindow, the message loop) under the PM
// test driver, which answers its dialogs and message boxes. The platform
// clock stands still; a test whose removal waits steps it with a
// ClockStepper.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Setup.h"
#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "kvtest/pmloop.h"
#include "kvtest/pmwindows.h"
#include "os2/dosinfo.h"
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "os2/pmwp.h"
#include "os2/prf.h"
#include "os2/wpfolder.h"
#include "wps/runtime.h"

namespace setuptest {

namespace fs = std::filesystem;

inline std::string Cp(std::string_view utf8) {
    std::string out;
    kv::Utf8ToCp850(utf8, out);
    return out;
}

inline std::string Golden(const std::string& name) {
    return kvtest::ReadHostFile(std::string(KV_GOLDEN_DIR) + "/" + name);
}

// The seven files and the build's file each is made from.
struct SourceFile {
    const char* name;
    const char* built;  // in the build's bin folder; nullptr: a small text of the test's own
};
inline constexpr SourceFile kSourceFiles[] = {
    {"KORVID.DLL", "KORVID.DLL"}, {"KORVIDF.DLL", "KORVIDF.DLL"}, {"KORVID.HLP", "Korvid.HLP"},
    {"KORVID.INF", nullptr},      {"MARLO.EXE", "marlo"},        {"README.CMD", nullptr},
    {"AVELIN.EXE", "avelin"},
};

// Steps the platform clock while a removal waits (DosSleep on the window
// thread), so no test sleeps; stopped when it goes out of scope.
class ClockStepper {
public:
    ClockStepper() {
        thread_ = std::thread([this] {
            while (!stop_) {
                kv::clock::Advance(100);
                std::this_thread::yield();
            }
        });
    }
    ~ClockStepper() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SetupFixture : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2"));
        fs::create_directories(m.Host('D'));
        fs::copy_file(kvtest::BinDir() + "/fake_unpack", m.Host('C', "OS2/UNPACK.EXE"));
        Write("C:\\CONFIG.SYS", Golden("config-before.sys"));
        unpackLog = m.Root() + "/unpack.log";
        unpackFail = m.Root() + "/unpack.fail";
        setenv("KV_UNPACK_LOG", unpackLog.c_str(), 1);
        setenv("KV_UNPACK_FAIL", unpackFail.c_str(), 1);
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("OS2_LIBPATH", "C:\\KORVID", 1);
        setenv("OS2_COUNTRY", "049", 1);
        setenv("PATH", "C:\\OS2", 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        setenv("RUNWORKPLACE", "C:\\OS2\\PMSHELL.EXE", 1);  // the machine before the installation
        unsetenv("HELP");
        kv::machine::Reload();
        kv::clock::SetManual(true);
        kv::fault::Clear();
        LaySource("C:\\INSTALL");
        Write("C:\\INSTALL\\README.OS2", "Lies mich");
        kvtest::WriteHostFile(Host("C:\\INSTALL\\ZELLSETUP.HLP"), kvtest::ReadHostFile(kvtest::BinDir() + "/ZELLSETUP.HLP"));

        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_NE(WinCreateObject("WPDesktop", "Desktop", "OBJECTID=<WP_DESKTOP>", "C:\\", 0), 0u);
        ASSERT_NE(WinCreateObject("WPTemplates", "Schablonen", "OBJECTID=<WP_TEMPS>", "<WP_DESKTOP>", 0), 0u);
        ASSERT_NE(WinCreateObject("WPStartup", "Systemstart", "OBJECTID=<WP_START>", "<WP_DESKTOP>", 0), 0u);
    }

    void TearDown() override {
        for (const auto& e : driver.Errors()) ADD_FAILURE() << e;
        // Every other process of the test's machine is one of the test's
        // helpers (or a child of one): none outlives the test.
        static char buf[CB_PROCSTATUS];
        PPIB ppib = nullptr;
        DosGetInfoBlocks(nullptr, &ppib);
        if (DosQProcStatus(buf, sizeof buf) == NO_ERROR) {
            auto* h = reinterpret_cast<const QSHEADER*>(buf);
            auto* procs = reinterpret_cast<const QSPREC*>(buf + h->offProcesses);
            for (ULONG p = 0; p < h->cProcesses; ++p)
                if (procs[p].pid != ppib->pib_ulpid) DosKillProcess(DKP_PROCESS, procs[p].pid);
        }
        for (PID pid : children) {
            DosKillProcess(DKP_PROCESS, pid);
            RESULTCODES res{};
            PID ended = 0;
            DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &ended, pid);
        }
        DestroyMainWindow();
        Pump();
        kv::wps::ShutdownRuntime();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        kv::fault::Clear();
        kv::clock::SetManual(false);
        for (const char* name : {"KV_UNPACK_LOG", "KV_UNPACK_FAIL", "OS2_LIBPATH", "OS2_COUNTRY", "USER_INI",
                                 "SYSTEM_INI", "RUNWORKPLACE"})
            unsetenv(name);
    }

    // The helpers below are public: the tables of cases call them.

    // ---- the machine's files ----

    std::string Host(const std::string& os2Path) const {
        std::string rel = os2Path.size() > 3 ? os2Path.substr(3) : "";
        for (char& c : rel)
            if (c == '\\') c = '/';
        return m.Host(os2Path[0], kv::Cp850ToUtf8(rel));
    }
    void Write(const std::string& os2Path, const std::string& bytes) const {
        kvtest::WriteHostFile(Host(os2Path), bytes);
    }
    std::string Read(const std::string& os2Path) const { return kvtest::ReadHostFile(Host(os2Path)); }
    bool Exists(const std::string& os2Path) const { return fs::exists(Host(os2Path)); }
    static std::string Built(const SourceFile& f) {
        return f.built ? kvtest::ReadHostFile(kvtest::BinDir() + "/" + f.built) : std::string("Quelle ") + f.name;
    }
    // The seven files in a source directory, as they come on the disk.
    void LaySource(const std::string& dir) const {
        for (const SourceFile& f : kSourceFiles) Write(dir + "\\" + f.name, Built(f));
    }
    // The packed archive KORVID of the stand-in unpacker, with the seven files.
    void WriteArchive(const std::string& os2Path) const {
        std::string bytes;
        for (const SourceFile& f : kSourceFiles) {
            std::string content = Built(f);
            bytes += std::string(f.name) + " " + std::to_string(content.size()) + "\n" + content;
        }
        Write(os2Path, bytes);
    }
    std::vector<std::string> UnpackCalls() const {
        std::vector<std::string> calls;
        std::string log = kvtest::ReadHostFile(unpackLog), line;
        for (char c : log) {
            if (c != '\n') {
                line += c;
                continue;
            }
            calls.push_back(line);
            line.clear();
        }
        return calls;
    }

    // ---- the recorded settings ----

    // What the installer recorded, in the machine's own user profile.
    static std::string Recorded(const char* key) {
        char value[CCH_PRFVALUE] = "";
        HINI hini = PrfOpenProfile(0, "C:\\OS2\\OS2.INI");
        PrfQueryProfileString(hini, "ZELLSETUP", key, "(none)", value, sizeof value);
        PrfCloseProfile(hini);
        return value;
    }
    // A machine on which the system was installed into C:\KORVID with Avelin
    // (the golden CONFIG.SYS of an installation), recorded without a template.
    void RecordInstallation() const {
        Write("C:\\CONFIG.SYS", Golden("config-installed.sys"));
        for (const char* key : {"DLLPATH", "HLPPATH", "EXEPATH"})
            PrfWriteProfileString(HINI_USERPROFILE, "ZELLSETUP", key, "C:\\KORVID");
        PrfWriteProfileString(HINI_USERPROFILE, "ZELLSETUP", "PROTSHELL", "C:\\OS2\\PMSHELL.EXE");
        for (const SourceFile& f : kSourceFiles) Write(std::string("C:\\KORVID\\") + f.name, "alt");
    }

    // ---- objects ----

    // Titles of the objects of a class in a folder.
    static std::vector<std::string> TitlesIn(const char* folderId, const char* className) {
        std::vector<std::string> titles;
        WPObject* folder = kv::wps::ObjectFromId(folderId);
        if (!folder) return titles;
        kv::wps::PopulateFolder(static_cast<WPFolder*>(folder));
        SOMClass* cls = kv::wps::ClassByName(className);
        for (WPObject* o = _wpQueryContent(static_cast<WPFolder*>(folder), nullptr, QC_FIRST); o;
             o = _wpQueryContent(static_cast<WPFolder*>(folder), o, QC_NEXT))
            if (somGetClass(o) == cls) titles.push_back(kv::wps::StateOf(o).title);
        return titles;
    }

    // ---- processes ----

    // Starts a copy of helpers/setup_busy at os2Path with the arguments; the
    // test collects it at its end.
    PID StartBusy(const std::string& os2Path, const std::string& args = "") {
        if (!Exists(os2Path)) {
            fs::create_directories(fs::path(Host(os2Path)).parent_path());
            fs::copy_file(kvtest::BinDir() + "/setup_busy", Host(os2Path));
        }
        std::string arg = os2Path + std::string(1, '\0') + args + std::string(2, '\0');
        char failed[260] = "";
        RESULTCODES res{};
        EXPECT_EQ(DosExecPgm(failed, sizeof failed, EXEC_ASYNCRESULT, arg.data(), nullptr, &res, os2Path.c_str()),
                  NO_ERROR)
            << failed;
        children.push_back(res.codeTerminate);
        return res.codeTerminate;
    }
    static bool Running(PID pid) {
        RESULTCODES res{};
        PID ended = 0;
        return DosWaitChild(DCWW_PROCESS, DCWW_NOWAIT, &res, &ended, pid) == ERROR_CHILD_NOT_COMPLETE;
    }
    // Waits for a child and forgets it; its exit code.
    ULONG Collect(PID pid) {
        RESULTCODES res{};
        PID ended = 0;
        EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &ended, pid), NO_ERROR);
        std::erase(children, pid);
        return res.codeResult;
    }
    // Waits until a process of the machine runs (or has loaded) the module
    // whose name ends in `name`.
    static bool AwaitModule(const std::string& name) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        static char buf[CB_PROCSTATUS];
        while (std::chrono::steady_clock::now() < until) {
            if (DosQProcStatus(buf, sizeof buf) == NO_ERROR) {
                auto* h = reinterpret_cast<const QSHEADER*>(buf);
                auto* mods = reinterpret_cast<const QSLREC*>(buf + h->offModules);
                auto* procs = reinterpret_cast<const QSPREC*>(buf + h->offProcesses);
                for (ULONG i = 0; i < h->cModules; ++i) {
                    std::string n = mods[i].szName;
                    if (n.size() < name.size() || n.compare(n.size() - name.size(), name.size(), name) != 0) continue;
                    for (ULONG p = 0; p < h->cProcesses; ++p) {
                        bool uses = procs[p].hMte == mods[i].hmte;
                        for (ULONG l = 0; l < procs[p].cLib && l < QS_MAXLIBS; ++l)
                            uses = uses || procs[p].ahLib[l] == mods[i].hmte;
                        if (uses) return true;
                    }
                }
            }
            std::this_thread::yield();
        }
        return false;
    }

    // ---- the installer and PM ----

    // The program start as main does it, from C:\INSTALL\ZELLSETUP.EXE.
    void Start(const std::string& ownPath = "C:\\INSTALL\\ZELLSETUP.EXE") {
        InitInstaller(ownPath.c_str());
        ASSERT_NE(CreateMainWindow(hab), 0u);
    }
    void Pump() { kvtest::Pump(hab); }
    // Runs the message loop until the driver's script has ended.
    void RunScript() { kvtest::RunScript(driver, hab, hmq); }
    // A menu item chosen with the keyboard: F10, the submenu's letter, the item's.
    kv::pmtest::Driver& Menu(char submenu, char item) { return driver.Key(VK_F10).Char(submenu).Char(item); }
    // Sets a field of the active dialog as a person who cleared it and typed would.
    kv::pmtest::Driver& SetField(ULONG id, const std::string& text) {
        return driver.Do([id, text] { WinSetDlgItemText(WinQueryActiveWindow(HWND_DESKTOP), id, text.c_str()); });
    }
    // The dialogs of an installation up to the file chain: options (source,
    // Avelin), paths (all three C:\KORVID unless the test says otherwise).
    void ScriptOptionsAndPaths(bool avelin, const std::string& source = "",
                               const std::string& dllPath = "C:\\KORVID") {
        Menu('i', 'i').WaitWindow(DLG_OPTIONS);
        if (!source.empty()) SetField(ID_SOURCE, source);
        if (avelin) driver.Click(ID_AVELIN);
        driver.Click(DID_OK).WaitWindow(DLG_PATHS);
        SetField(ID_DLLPATH, dllPath);
        SetField(ID_HLPPATH, "C:\\KORVID");
        driver.Click(DID_OK);
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : driver.MessageBoxes()) texts.push_back(kv::Cp850ToUtf8(b.text));
        return texts;
    }
    std::string ReadmeText() const {
        char text[8192] = "";
        WinQueryWindowText(hwndReadme, sizeof text, text);
        return text;
    }
    bool MenuEnabled(USHORT id) const { return WinIsMenuItemEnabled(WinWindowFromID(hwndFrame, FID_MENU), id); }

    kv::pmtest::Driver driver;  // first: the console is headless before PM starts
    kvtest::TempMachine m{{'C', 'D'}, 'C'};
    std::string unpackLog;
    std::string unpackFail;
    std::vector<PID> children;
    HAB hab = 0;
    HMQ hmq = 0;
};

// Message texts as the installer shows them (UTF-8 here).
inline const std::string kDone =
    "Installation von Korvid ist abgeschlossen! Starten Sie nun das System neu um Korvid zu aktivieren.";
inline const std::string kCancelled = "Installation abgebrochen!";
inline const std::string kFileFailed = "Fehler bei der Installation einer Datei!";
inline const std::string kConfirm =
    "Zur Durchführung dieser Aktion muß die WPS kurzzeitig geschlossen werden. Bestätigen Sie bitte mit >OK<.";
inline const std::string kRemoved = "Korvid ist nun wieder deinstalliert!";
inline const std::string kRemovedReboot = "Korvid ist nun wieder deinstalliert! Bitte booten Sie das System jetzt neu";

}  // namespace setuptest
