// ZELLSETUP.EXE on a test machine (setup_fixture.h): the main window and its
// README, the installation through its dialogs (with and without Avelin,
// from the files or the archive, the disk prompt, a failing file, the
// golden CONFIG.SYS), the removal (cancelled, all files gone, a file the
// machine's protected shell keeps busy), KillByName, and the help.
#include "EA.h"
#include "os2/wpfsys.h"
#include "setup_fixture.h"

namespace setuptest {
namespace {

// Adds nothing to the fixture; it gives the unparameterised tests a suite name of their own,
// beside the parameterised suites below.
class Installer : public SetupFixture {};

// ---- the main window ----

struct ReadmeCase {
    // Becomes the suffix of the test's name through the lambda at the instantiation, so it may
    // hold letters and digits only and must differ from case to case.
    const char* name;
    bool readme049;
    // False takes away the README.OS2 that the fixture's machine starts with; the file is not
    // written here.
    bool readmeOs2;
    const char* shown;     // the viewer's text
    bool message20;
};

class Readme : public SetupFixture, public ::testing::WithParamInterface<ReadmeCase> {};

// The files are arranged before Start(), because the viewer is filled while the main window is
// made. With both files there, README.049 is shown and README.OS2 ignored; with neither, the
// viewer stays empty and the message box is the only sign.
TEST_P(Readme, TheCountrysReadmeElseReadmeOs2ElseMessage20) {
    const ReadmeCase& c = GetParam();
    if (c.readme049) Write("C:\\INSTALL\\README.049", "Lies mich (49)");
    if (!c.readmeOs2) fs::remove(Host("C:\\INSTALL\\README.OS2"));
    if (c.message20) driver.AnswerMessageBox(MBID_OK);  // shown while the window is made
    Start();
    RunScript();
    EXPECT_EQ(ReadmeText(), c.shown);
    std::vector<std::string> expected;
    if (c.message20) expected.push_back("Datei README.OS2 kann nicht gefunden werden.");
    // The whole list is compared, so in the cases without message 20 an unexpected box fails the
    // test too.
    EXPECT_EQ(MessageTexts(), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Readme,
                         ::testing::Values(ReadmeCase{"Both", true, true, "Lies mich (49)", false},
                                           ReadmeCase{"OnlyOs2", false, true, "Lies mich", false},
                                           ReadmeCase{"None", false, false, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the main window twice on one machine: first with no record of an installation, then with
// one entry written to the profile. Only the menu item for the removal and fchZellInst may depend
// on that entry.
TEST_F(Installer, MainWindowTitleMenuAndRemovalOnlyWhenRecorded) {
    Start();
    char title[128] = "";
    WinQueryWindowText(hwndFrame, sizeof title, title);
    // Window texts are in code page 850 and the literals here in UTF-8, so texts are converted
    // before they are compared.
    EXPECT_EQ(kv::Cp850ToUtf8(title), "Korvid Installationsprogramm");
    EXPECT_EQ(kvtest::DescribeMenu(WinWindowFromID(hwndFrame, FID_MENU)),
              "Installieren(Installation Deinstallation Ende) Hilfe(Hilfeindex Erweiterte Hilfe Hilfe für "
              "Hilfefunktion Hilfe für Tasten - Produktinformation...)");
    EXPECT_FALSE(MenuEnabled(MI_DEINSTALL));
    unsigned char cwd[CCH_SETUPPATH] = "";
    ULONG cb = sizeof cwd;
    // Drive 3 is C:. The call returns the directory without drive and leading backslash, hence
    // "INSTALL" here but the full "C:\\INSTALL" in szInstalPath.
    ASSERT_EQ(DosQueryCurrentDir(3, cwd, &cb), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<char*>(cwd), "INSTALL");
    EXPECT_STREQ(szInstalPath, "C:\\INSTALL");
    // The first window has to go before the second Start(), which looks at the profile anew.
    DestroyMainWindow();

    // PROTSHELL alone is enough for the installer to take Korvid as installed; no file of it
    // exists in C:\KORVID at this point.
    PrfWriteProfileString(HINI_USERPROFILE, "ZELLSETUP", "PROTSHELL", "C:\\OS2\\PMSHELL.EXE");
    Start();
    EXPECT_TRUE(MenuEnabled(MI_DEINSTALL));
    EXPECT_TRUE(fchZellInst);
}

// ---- the installation ----

TEST_F(Installer, WithAvelinGivesTheGoldenConfigSysTemplateShadowsAndCommandFile) {
    Start();
    ScriptOptionsAndPaths(true);
    // Steps given to the driver are queued and played by RunScript(). The lambda therefore runs
    // while the dialog is open, which is the only time its listing can be read; the OK that closes
    // it is queued behind it.
    driver.WaitWindow(DLG_CONFIG).Do([] {
        char listing[2048] = "";
        WinQueryDlgItemText(WinQueryActiveWindow(HWND_DESKTOP), ID_CHANGES, sizeof listing, listing);
        std::string shown = listing, golden = Golden("install-listing.txt");
        // Carriage returns are dropped on both sides, so the listing is compared by its lines and
        // not by the kind of line end.
        for (std::string* s : {&shown, &golden}) std::erase(*s, '\r');
        EXPECT_EQ(shown, golden);
    });
    driver.Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();

    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kDone});
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), Golden("config-installed.sys"));
    // The backup must hold the text from before the change, byte for byte.
    EXPECT_EQ(Read("C:\\CONFIG.BAK"), Golden("config-before.sys"));
    for (const SourceFile& f : kSourceFiles)
        EXPECT_EQ(Read(std::string("C:\\KORVID\\") + f.name), Built(f)) << f.name;
    // Without an archive in the source the files are copied directly, and the unpacking program is
    // not called even once.
    EXPECT_TRUE(UnpackCalls().empty());
    for (const char* key : {"DLLPATH", "HLPPATH", "EXEPATH"}) EXPECT_EQ(Recorded(key), "C:\\KORVID") << key;
    // The recorded shell is still PMSHELL.EXE although this installation was made with Avelin.
    EXPECT_EQ(Recorded("PROTSHELL"), "C:\\OS2\\PMSHELL.EXE");

    ULONG handle = 0, cb = sizeof handle;
    // HANDLE is stored as a binary ULONG, not as text. The size goes in as the room available and
    // comes back as the bytes read.
    ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "ZELLSETUP", "HANDLE", &handle, &cb));
    WPObject* tmpl = kv::wps::ObjectFromHandle(handle);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(somGetClass(tmpl), kv::wps::ClassByName("Korvid"));
    // Being of the class Korvid is not enough: without the template style the object would be an
    // ordinary one that cannot be torn off.
    EXPECT_TRUE(_wpQueryStyle(tmpl) & OBJSTYLE_TEMPLATE);
    // Its users run after the restart: on the desktop switcher CONFIG.SYS names then.
    char path[CCHMAXPATH] = "";
    ULONG cbPath = sizeof path;
    // TRUE asks for the fully qualified path, which the reading of the extended attribute below
    // needs.
    ASSERT_TRUE(_wpQueryRealName(tmpl, path, &cbPath, TRUE));
    char env[2600] = "";
    USHORT cbEnv = sizeof env;
    ASSERT_TRUE(EAReadASCII(path, "KORVID.ENVIRONMENT", env, &cbEnv));
    // The newline belongs to the search text: it proves that the value ends after Marlo.Exe and
    // that nothing was appended to it.
    EXPECT_NE(std::string(env).find("RUNWORKPLACE=C:\\KORVID\\Marlo.Exe\n"), std::string::npos) << env;
    // The template and its shadow carry the same title, so the class given to TitlesIn is what
    // tells them apart: the object itself lies in the templates folder, a shadow of it on the
    // desktop.
    EXPECT_EQ(TitlesIn("<WP_TEMPS>", "Korvid"), std::vector<std::string>{"Benutzer"});
    EXPECT_EQ(TitlesIn("<WP_DESKTOP>", "WPShadow"), std::vector<std::string>{"Benutzer"});
    EXPECT_TRUE(fs::is_directory(Host("C:\\KORVID\\Benutzer")));
    // After an installation the command file opens the manual once and then deletes itself. The
    // removal uses the same file name with other contents.
    EXPECT_EQ(Read("C:\\KORVID\\InstUtil.Cmd"),
              "@Echo Off\r\nVIEW C:\\KORVID\\KORVID.INF\r\nDEL C:\\KORVID\\InstUtil.Cmd\r\n");
    // Objects in the startup folder are opened when the desktop starts, so this shadow is what
    // gets the command file run after the restart.
    EXPECT_EQ(TitlesIn("<WP_START>", "WPShadow"), std::vector<std::string>{"Korvid_InstUtil"});
    // The item was disabled when the window was made; the installation has to enable it without a
    // new start of the program.
    EXPECT_TRUE(MenuEnabled(MI_DEINSTALL));
}

// The end of an installation that cannot be done: CONFIG.SYS that cannot be
// rewritten (message 19), a class library that cannot be loaded (message 18):
// each stops there, and neither the template nor the shadows are made.
struct EndCase {
    const char* name;
    // A plain function pointer, so the lambdas of the cases cannot capture anything.
    void (*arm)();
    const char* message;
    // Whether CONFIG.SYS already has its installed form when the failure comes; this fixes the
    // order of the last steps.
    bool configChanged;
};

class End : public SetupFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(End, AFailureAtTheEndIsToldAndStopsThere) {
    const EndCase& c = GetParam();
    Start();
    ScriptOptionsAndPaths(true);
    // The fault is armed only when the change dialog is open. Copying the files and building the
    // listing come before that and would otherwise be able to run into it.
    driver.WaitWindow(DLG_CONFIG).Do(c.arm).Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();
    // Disarmed before the checks, so that they read the machine's files undisturbed.
    kv::fault::Clear();
    // back() on an empty vector is undefined, so the test has to stop here when no message came.
    ASSERT_FALSE(MessageTexts().empty());
    EXPECT_EQ(MessageTexts().back(), c.message);
    // Compares two truths: CONFIG.SYS equals the golden result exactly when the case says it was
    // changed. Any other content counts as not changed.
    EXPECT_EQ(Read("C:\\CONFIG.SYS") == Golden("config-installed.sys"), c.configChanged);
    EXPECT_EQ(Recorded("HANDLE"), "(none)");
    EXPECT_TRUE(TitlesIn("<WP_TEMPS>", "Korvid").empty());
    EXPECT_TRUE(TitlesIn("<WP_DESKTOP>", "WPShadow").empty());
    EXPECT_FALSE(Exists("C:\\KORVID\\InstUtil.Cmd"));
}

// The two cases show the order of the end: a failed rewriting leaves CONFIG.SYS without the
// changes, while a class library that cannot be loaded is noticed only after CONFIG.SYS was
// rewritten.
INSTANTIATE_TEST_SUITE_P(
    Failures, End,
    ::testing::Values(
        EndCase{"ConfigSysNotRewritten", [] { kv::fault::Arm("CrtOpen", ERROR_DISK_FULL, 1, 1, "CONFIG.$$$"); },
                "Fehler beim Ändern von CONFIG.SYS. Bitte überprüfen sie die Datei vor dem nächsten Neustart dews "
                "Systems.",
                false},
        EndCase{"ClassLibraryNotLoaded",
                [] { kv::fault::Arm("DosLoadModule", ERROR_FILE_NOT_FOUND, 1, 100, "KORVIDF"); },
                "Fehler beim Registrieren einer Workplace-Klasse !", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Which files an installation writes, by option and by what the target holds.
struct FilesCase {
    const char* name;
    bool avelin;
    bool archive;               // the source holds the archive KORVID
    std::vector<std::string> there;  // files in C:\KORVID before the installation
    // Must be in the order of kSourceFiles, because the test collects the written files in that
    // order. With an archive it is also the expected order of the unpack calls.
    std::vector<std::string> written;
};

class Files : public SetupFixture, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(Files, ModeAndTargetDecideWhichFilesAreWritten) {
    const FilesCase& c = GetParam();
    // "alt" differs from the content of every built file, so afterwards it shows that a file was
    // left alone.
    for (const std::string& f : c.there) Write("C:\\KORVID\\" + f, "alt");
    if (c.archive) {
        WriteArchive("D:\\KORVID");
        Write("D:\\KORVID.DLL", "nicht diese");  // the archive wins over a file of the same name
    }
    Start();
    ScriptOptionsAndPaths(c.avelin, c.archive ? "D:\\" : "");
    driver.WaitWindow(DLG_CONFIG).Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();

    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kDone});
    std::vector<std::string> written, unpacked;
    // A file counts as written when it holds exactly the built content. Anything else must be the
    // old "alt" or empty, so a partly written or wrong file fails here instead of just missing
    // from the list.
    for (const SourceFile& f : kSourceFiles) {
        std::string content = Read(std::string("C:\\KORVID\\") + f.name);
        if (content == Built(f)) written.push_back(f.name);
        else EXPECT_TRUE(content == "alt" || content.empty()) << f.name;
    }
    EXPECT_EQ(written, c.written);
    if (c.archive) {
        // The fake unpacker logs its arguments joined by "|". The installer spells the archive
        // "Korvid" although it was written as KORVID: OS/2 file names ignore case, but this
        // comparison does not.
        for (const std::string& f : c.written) unpacked.push_back("D:\\Korvid|C:\\KORVID|/N:" + f);
        EXPECT_EQ(UnpackCalls(), unpacked);
    } else {
        EXPECT_TRUE(UnpackCalls().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, Files,
    ::testing::Values(
        FilesCase{"WithoutAvelinEveryOtherFileEvenWhenThere", false, false, {"KORVID.INF", "AVELIN.EXE"},
                  {"KORVID.DLL", "KORVIDF.DLL", "KORVID.HLP", "KORVID.INF", "MARLO.EXE", "README.CMD"}},
        FilesCase{"WithAvelinOnlyMissingOnesAndAvelin", true, false, {"KORVID.INF", "AVELIN.EXE", "MARLO.EXE"},
                  {"KORVID.DLL", "KORVIDF.DLL", "KORVID.HLP", "README.CMD", "AVELIN.EXE"}},
        FilesCase{"FromTheArchive", true, true, {},
                  {"KORVID.DLL", "KORVIDF.DLL", "KORVID.HLP", "KORVID.INF", "MARLO.EXE", "README.CMD", "AVELIN.EXE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, DiskPromptNamesTheDriveAndUnpacksFromTheInsertedDisk) {
    Start();
    ScriptOptionsAndPaths(false, "D:\\");
    // D: holds no archive when the paths are confirmed, which brings up the prompt. The archive is
    // written while the prompt is open and before the queued OK, as a user would change the disk.
    driver.WaitWindow(DLG_DISK).Do([this] {
        char text[256] = "";
        WinQueryDlgItemText(WinQueryActiveWindow(HWND_DESKTOP), ID_DISKTEXT, sizeof text, text);
        EXPECT_EQ(kv::Cp850ToUtf8(text), "Die Korvid-Installationsdiskette in Laufwerk D: einlegen.");
        WriteArchive("D:\\KORVID");  // the disk is put in
    });
    driver.Click(DID_OK).WaitWindow(DLG_CONFIG).Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kDone});
    // Seven source files less AVELIN.EXE, which was not chosen.
    EXPECT_EQ(UnpackCalls().size(), 6u);
    // Row 4, counted from 0, is MARLO.EXE; inserting a row before it in kSourceFiles would break
    // this and the other uses of the index.
    EXPECT_EQ(Read("C:\\KORVID\\MARLO.EXE"), Built(kSourceFiles[4]));
}

TEST_F(Installer, DiskPromptCancelledStopsWithMessage14) {
    Start();
    ScriptOptionsAndPaths(false, "D:\\");
    driver.WaitWindow(DLG_DISK).Click(DID_CANCEL).AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kCancelled});
    // The row counter is still at the first file, so a later installation would begin with the
    // whole list.
    EXPECT_EQ(scInstalFile, 0);
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), Golden("config-before.sys"));
}

// A worker that fails: message 16; retry repeats the same row, cancel keeps
// it for the next installation of the run.
TEST_F(Installer, FailingFileRetriesTheSameRow) {
    WriteArchive("C:\\INSTALL\\KORVID");
    // The fake unpacker deletes this file when it fails for the name in it, so the second call for
    // MARLO.EXE succeeds.
    kvtest::WriteHostFile(unpackFail, "MARLO.EXE");  // one failure of MARLO.EXE
    Start();
    ScriptOptionsAndPaths(false);
    driver.AnswerMessageBox(MBID_RETRY).WaitWindow(DLG_CONFIG).Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{kFileFailed, kDone}));
    std::vector<std::string> calls = UnpackCalls();
    // Six files and one repetition. The failed call counts as well, since the fake unpacker writes
    // its log line before it decides to fail.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[4], "C:\\INSTALL\\Korvid|C:\\KORVID|/N:MARLO.EXE");
    EXPECT_EQ(calls[5], calls[4]);
    EXPECT_EQ(Read("C:\\KORVID\\MARLO.EXE"), Built(kSourceFiles[4]));
}

TEST_F(Installer, CancelAtAFailedFileKeepsTheRowForTheNextInstallation) {
    WriteArchive("C:\\INSTALL\\KORVID");
    kvtest::WriteHostFile(unpackFail, "KORVID.INF");
    Start();
    ScriptOptionsAndPaths(false);
    driver.AnswerMessageBox(MBID_CANCEL);
    // Checked between the two installations: rows 0 to 2 are done and row 3, KORVID.INF, is the
    // one that failed.
    driver.Do([] { EXPECT_EQ(scInstalFile, 3); });
    // The second installation runs in the same process, where scInstalFile still holds 3. Starting
    // again from row 0 would give 4 + 6 = 10 calls instead of the 4 + 3 = 7 expected below.
    ScriptOptionsAndPaths(false);
    driver.WaitWindow(DLG_CONFIG).Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{kFileFailed, kDone}));
    std::vector<std::string> calls = UnpackCalls();
    ASSERT_EQ(calls.size(), 7u);  // 3 done, KORVID.INF failed, then KORVID.INF again and the two after it
    EXPECT_EQ(calls[3], calls[4]);
    EXPECT_EQ(calls[4], "C:\\INSTALL\\Korvid|C:\\KORVID|/N:KORVID.INF");
}

TEST_F(Installer, NoChangeListingNoDialogStillClassesAndObjects) {
    // Every change the installer would make is already in this file, so the listing is empty.
    Write("C:\\CONFIG.SYS",
          "LIBPATH=.;C:\\OS2\\DLL;C:\\KORVID;\r\nSET RUNWORKPLACE=C:\\KORVID\\Marlo.Exe\r\n"
          "SET ZELLWORKPLACE=C:\\OS2\\PMSHELL.EXE\r\nSET ZELL=C:\\KORVID\\Benutzer\r\nPROTSHELL=C:\\OS2\\PMSHELL.EXE\r\n");
    std::string before = Read("C:\\CONFIG.SYS");
    Start();
    ScriptOptionsAndPaths(false);
    // No wait for DLG_CONFIG is queued: the next window after the copying must be the closing
    // message itself.
    driver.AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kDone});
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), before);
    // A missing backup shows that the file was not even rewritten with the same text.
    EXPECT_FALSE(Exists("C:\\CONFIG.BAK"));
    EXPECT_EQ(TitlesIn("<WP_TEMPS>", "Korvid"), std::vector<std::string>{"Benutzer"});
    EXPECT_EQ(TitlesIn("<WP_DESKTOP>", "WPShadow"), std::vector<std::string>{"Benutzer"});
}

TEST_F(Installer, ChangeDialogCancelledLeavesConfigSysAndMakesNoObjects) {
    Start();
    ScriptOptionsAndPaths(true);
    // The message box queued here belongs to the notice that CONFIG.SYS was not changed; the
    // cancelled dialog ends the installation with it.
    driver.WaitWindow(DLG_CONFIG).Click(DID_CANCEL).AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"CONFIG.SYS wurde *NICHT* geändert. Bitte führen dies nun manuell durch."});
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), Golden("config-before.sys"));
    EXPECT_TRUE(TitlesIn("<WP_TEMPS>", "Korvid").empty());
    EXPECT_EQ(Recorded("HANDLE"), "(none)");
}

// Stops before the files, each with its message.
struct StopCase {
    const char* name;
    ULONG major;  // the platform's major version
    // May be null. When set it also tells the test that an older installation is on the machine,
    // which changes what is expected of KORVID.DLL and DLLPATH.
    std::function<void(SetupFixture&)> prepare;
    // Called without a check, so every case must have one. It only queues steps, which RunScript()
    // plays later.
    std::function<void(SetupFixture&)> script;
    std::vector<std::string> messages;
};

class Stops : public SetupFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stops, StopBeforeAnyFile) {
    const StopCase& c = GetParam();
    if (c.prepare) c.prepare(*this);
    Start();
    // Replaced after the window is made and before the script chooses the menu item, so the
    // installation sees the version of the case and not that of the test machine.
    aulVersion[0] = c.major;
    c.script(*this);
    RunScript();
    EXPECT_EQ(MessageTexts(), c.messages);
    if (c.prepare)
        EXPECT_EQ(Read("C:\\KORVID\\KORVID.DLL"), "alt");  // neither removed nor written
    else
        EXPECT_FALSE(Exists("C:\\KORVID\\KORVID.DLL"));
    // A stop must not touch the record either: an earlier installation keeps its path, and a first
    // one leaves no entry behind.
    EXPECT_EQ(Recorded("DLLPATH"), c.prepare ? "C:\\KORVID" : "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Stops,
    ::testing::Values(
        StopCase{"VersionNot20", 30, nullptr,
                 [](SetupFixture& f) { f.Menu('i', 'i').AnswerMessageBox(MBID_OK); },
                 {"Korvid kann mit dieser Version von OS/2 nicht automatisch installiert werden. Fragen Sie Ihren "
                  "Händler nach einer neueren Version des Installationsprogramms."}},
        StopCase{"OptionsCancelled", 20, nullptr,
                 [](SetupFixture& f) {
                     f.Menu('i', 'i').WaitWindow(DLG_OPTIONS).Click(DID_CANCEL).AnswerMessageBox(MBID_OK);
                 },
                 {kCancelled}},
        StopCase{"ProgramDirectoryWithoutDrive", 20, nullptr,
                 [](SetupFixture& f) {
                     f.Menu('i', 'i').WaitWindow(DLG_OPTIONS).Click(DID_OK).WaitWindow(DLG_PATHS);
                     // Emptied first, so that the field holds just the typed path, which has no
                     // drive. OK then ends the installation with the same message as a cancelled
                     // dialog.
                     f.SetField(ID_EXEPATH, "");
                     f.driver.TypeInto(ID_EXEPATH, "KORVID\\A").Click(DID_OK).AnswerMessageBox(MBID_OK);
                 },
                 {kCancelled}},
        StopCase{"ReinstallationWithAvelin", 20, [](SetupFixture& f) { f.RecordInstallation(); },
                 [](SetupFixture& f) {
                     f.Menu('i', 'i').WaitWindow(DLG_OPTIONS).Click(ID_AVELIN).Click(DID_OK).AnswerMessageBox(MBID_OK);
                 },
                 {"Erneutes Installieren mit Avelin ist technisch nicht möglich! Bitte Deinstallieren Sie Korvid über "
                  ">Deinstall<, booten das System neu und installieren Korvid dann."}},
        StopCase{"ReinstallationRemovalDeclined", 20, [](SetupFixture& f) { f.RecordInstallation(); },
                 [](SetupFixture& f) {
                     f.Menu('i', 'i').WaitWindow(DLG_OPTIONS).Click(DID_OK);
                     // Two boxes: the first asks whether the old installation may be removed and
                     // is declined, the second only reports that the installation was cancelled.
                     f.driver.AnswerMessageBox(MBID_CANCEL).AnswerMessageBox(MBID_OK);
                 },
                 {kConfirm, kCancelled}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DirCase {
    const char* path;
    BOOL result;
    std::vector<std::string> made;  // host folders below C that exist afterwards
};

TEST_F(Installer, TestOrCreateMakesEveryLevelAndNeedsADrive) {
    // The cases share one machine and run in order: the second needs the folders made by the first
    // to show that an existing path also gives TRUE.
    const DirCase cases[] = {
        {"C:\\A\\B\\C", TRUE, {"A", "A/B", "A/B/C"}},
        {"C:\\A\\B\\C", TRUE, {"A/B/C"}},  // exists
        {"A\\B", FALSE, {}},
        {"\\A\\X", FALSE, {}},
        {"Q:\\X", FALSE, {}},
    };
    for (const DirCase& c : cases) {
        EXPECT_EQ(TestOrCreate(c.path), c.result) << c.path;
        for (const std::string& d : c.made) EXPECT_TRUE(fs::is_directory(m.Host('C', d))) << c.path << " " << d;
    }
    // C:\A exists by now, so a path without a drive that was wrongly taken as one on C: would have
    // left a folder X there.
    EXPECT_FALSE(fs::exists(m.Host('C', "A/X")));
}

// ---- the removal ----

TEST_F(Installer, RemovalDeclinedChangesNothing) {
    // Puts the files, the changed CONFIG.SYS and the profile entries in place without running an
    // installation. It has to come before Start(), which sets the menu by the record.
    RecordInstallation();
    Start();
    Menu('i', 'd').AnswerMessageBox(MBID_CANCEL);
    RunScript();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kConfirm});
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), Golden("config-installed.sys"));
    for (const SourceFile& f : kSourceFiles) EXPECT_TRUE(Exists(std::string("C:\\KORVID\\") + f.name)) << f.name;
    EXPECT_EQ(Recorded("PROTSHELL"), "C:\\OS2\\PMSHELL.EXE");
    EXPECT_TRUE(MenuEnabled(MI_DEINSTALL));
}

// The installation is the machine's: on a user's desktop (another profile
// in use) the installer still finds it in the machine's own user profile.
TEST_F(Installer, OnAUsersDesktopTheInstallationIsFoundInTheMachinesProfile) {
    RecordInstallation();
    // Set before Start(), so that the program comes up with the user's profile, in which nothing
    // about Korvid was recorded.
    setenv("USER_INI", "C:\\KORVID\\Benutzer\\Lena\\OS2.INI", 1);
    Start();
    EXPECT_TRUE(MenuEnabled(MI_DEINSTALL));
    Menu('i', 'd').AnswerMessageBox(MBID_CANCEL);
    RunScript();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kConfirm});
    EXPECT_EQ(Recorded("PROTSHELL"), "C:\\OS2\\PMSHELL.EXE");
}

TEST_F(Installer, RemovalOfFreeFilesShowsMessage23AndWritesNoCommandFile) {
    RecordInstallation();
    Start();
    // The first OK agrees to the removal, the second closes the message about its result.
    Menu('i', 'd').AnswerMessageBox(MBID_OK).AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{kConfirm, kRemoved}));
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), Golden("config-undone.sys"));
    for (const SourceFile& f : kSourceFiles) EXPECT_FALSE(Exists(std::string("C:\\KORVID\\") + f.name)) << f.name;
    // The command file exists only to delete what is left over; here every file could be deleted
    // at once.
    EXPECT_FALSE(Exists("C:\\KORVID\\InstUtil.Cmd"));
    EXPECT_TRUE(TitlesIn("<WP_START>", "WPShadow").empty());
    EXPECT_EQ(Recorded("PROTSHELL"), "(none)");
    EXPECT_EQ(Recorded("EXEPATH"), "(none)");
    EXPECT_FALSE(MenuEnabled(MI_DEINSTALL));
    // With nothing left for a restart, a new installation is possible right away, unlike after a
    // removal that leaves a busy file.
    EXPECT_TRUE(MenuEnabled(MI_INSTALL));
    EXPECT_FALSE(fchZellInst);
}

// On a user's desktop the recorded handle is a number of the machine's
// profile; in the user's profile the same number names one of the user's
// objects. The removal leaves that object alone and takes the template by
// the path the machine's profile keeps for it.
TEST_F(Installer, RemovalOnAUsersDesktopTakesTheTemplateAndNoObjectOfTheUser) {
    // A real installation is needed here, because the test depends on a template object with a
    // handle and a path kept in the machine's profile.
    Start();
    ScriptOptionsAndPaths(true);
    driver.WaitWindow(DLG_CONFIG).Click(DID_OK).AnswerMessageBox(MBID_OK);
    RunScript();
    ASSERT_EQ(MessageTexts(), std::vector<std::string>{kDone});
    ULONG handle = 0, cb = sizeof handle;
    // Handle and path are read while the machine's profile is still in use; after the switch below
    // the same number would mean another object.
    ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "ZELLSETUP", "HANDLE", &handle, &cb));
    char templatePath[CCHMAXPATH] = "";
    ULONG cbPath = sizeof templatePath;
    ASSERT_TRUE(_wpQueryRealName(kv::wps::ObjectFromHandle(handle), templatePath, &cbPath, TRUE));
    DestroyMainWindow();
    // The window and the object runtime are both ended before USER_INI changes, so that the
    // folders below are created and numbered in the user's profile.
    kv::wps::ShutdownRuntime();

    // Lena's profile: her folders, as many as it takes for one to get that number.
    setenv("USER_INI", "C:\\Lena\\OS2.INI", 1);
    fs::create_directories(Host("C:\\Lena"));
    std::vector<std::string> lenas;
    bool same = false;
    for (int i = 0; i < 64 && !same; ++i) {
        std::string title = "Ordner " + std::to_string(i);
        HOBJECT h = WinCreateObject("WPFolder", title.c_str(), "", "C:\\Lena", 0);
        ASSERT_NE(h, 0u);
        lenas.push_back("C:\\Lena\\" + title);
        // Stops at the first folder whose handle equals the template's recorded one; the folders
        // made before it stay and are checked as well.
        same = h == handle;
    }
    // Without such a folder the removal could not hit a wrong object, and the checks at the end
    // would prove nothing.
    ASSERT_TRUE(same) << "no folder of Lena's got the number " << handle;
    kv::wps::ShutdownRuntime();

    Start();
    Menu('i', 'd').AnswerMessageBox(MBID_OK).AnswerMessageBox(MBID_OK);
    {
        ClockStepper stepper;
        RunScript();
    }
    // Includes the folder with the template's number, the one a removal by the bare handle would
    // have destroyed.
    for (const std::string& folder : lenas) EXPECT_TRUE(Exists(folder)) << folder << " is Lena's";
    EXPECT_FALSE(Exists(templatePath)) << "the template goes";
}

// The machine's protected shell runs C:\KORVID\AVELIN.EXE (a process whose
// parent runs no program of the machine's drives): it is never ended, its
// file is left for the command file, and CONFIG.SYS is undone all the same.
TEST_F(Installer, RemovalUnderAvelinLeavesItsFileForTheNextStart) {
    RecordInstallation();
    // Makes room for the waiting program that StartBusy runs under this name.
    fs::remove(Host("C:\\KORVID\\AVELIN.EXE"));
    PID avelin = StartBusy("C:\\KORVID\\AVELIN.EXE");
    // The process must be listed with its module before the removal starts, or the file might
    // still be free when it is deleted.
    ASSERT_TRUE(AwaitModule("\\AVELIN.EXE"));
    Start();
    Menu('i', 'd').AnswerMessageBox(MBID_OK).AnswerMessageBox(MBID_OK);
    {
        ClockStepper stepper;
        RunScript();
    }
    // The message that asks for a restart, not the one for a complete removal.
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{kConfirm, kRemovedReboot}));
    EXPECT_TRUE(Running(avelin));
    EXPECT_EQ(Read("C:\\CONFIG.SYS"), Golden("config-undone.sys"));
    EXPECT_TRUE(Exists("C:\\KORVID\\AVELIN.EXE"));
    EXPECT_FALSE(Exists("C:\\KORVID\\MARLO.EXE"));
    // Names only the one file that was busy and then the command file itself; the freely deleted
    // ones do not appear.
    EXPECT_EQ(Read("C:\\KORVID\\InstUtil.Cmd"),
              "@Echo Off\r\nDEL C:\\KORVID\\AVELIN.EXE\r\nDEL C:\\KORVID\\InstUtil.Cmd\r\n");
    EXPECT_EQ(TitlesIn("<WP_START>", "WPShadow"), std::vector<std::string>{"Korvid_InstUtil"});
    // Installing is blocked too: the command file of the next start would delete the AVELIN.EXE of
    // an installation made before it.
    EXPECT_FALSE(MenuEnabled(MI_INSTALL));
    EXPECT_FALSE(MenuEnabled(MI_DEINSTALL));
    EXPECT_EQ(Recorded("PROTSHELL"), "(none)");
}

// KillByName: which processes a name ends. A launcher runs its program as
// a child, so that program is no protected shell.
TEST_F(Installer, KillByNameEndsOnlyProgramsThatAreNoProtectedShell) {
    fs::create_directories(Host("C:\\KORVID"));
    fs::copy_file(kvtest::BinDir() + "/setup_busy", Host("C:\\KORVID\\MARLO.EXE"));
    // The launcher is a copy of setup_busy that runs MARLO.EXE and waits for it. MARLO.EXE thus
    // has a parent from the machine's drives, while the launcher and AVELIN.EXE are started by the
    // test itself and so count as protected shells.
    PID launcher = StartBusy("C:\\BIN\\LAUNCH.EXE", "run C:\\KORVID\\MARLO.EXE");
    PID shell = StartBusy("C:\\KORVID\\AVELIN.EXE");
    ASSERT_TRUE(AwaitModule("\\MARLO.EXE"));
    ASSERT_TRUE(AwaitModule("\\AVELIN.EXE"));

    // The result is no count of ended processes: 0 also comes back when no process has the name,
    // or when the one that has it is spared.
    EXPECT_EQ(KillByName("NIRGENDS.EXE"), 0);
    EXPECT_EQ(KillByName("marlo.exe"), 0);  // exact case only
    EXPECT_TRUE(Running(launcher));
    EXPECT_EQ(KillByName("AVELIN.EXE"), 0);
    EXPECT_EQ(KillByName("LAUNCH.EXE"), 0);
    EXPECT_TRUE(Running(shell));
    EXPECT_TRUE(Running(launcher));
    EXPECT_EQ(KillByName("MARLO.EXE"), 0);
    // Exit code 3 is what setup_busy returns in its run mode when the child's termination code is
    // TC_KILLPROCESS, so MARLO.EXE was killed and did not end by itself.
    EXPECT_EQ(Collect(launcher), 3u);  // its child was killed
    kv::fault::Arm("DosQProcStatus", ERROR_ACCESS_DENIED);
    // 1 means that the list of processes could not be read; nothing is ended then.
    EXPECT_EQ(KillByName("AVELIN.EXE"), 1);
    EXPECT_TRUE(Running(shell));
}

TEST_F(Installer, KillByNameOfTheClassLibraryKillsNothing) {
    fs::create_directories(Host("C:\\KORVID"));
    fs::copy_file(kvtest::BinDir() + "/KORVID.DLL", Host("C:\\KORVID\\KORVID.DLL"));
    fs::create_directories(Host("C:\\BIN"));
    fs::copy_file(kvtest::BinDir() + "/setup_busy", Host("C:\\BIN\\LOADER.EXE"));
    // LOADER.EXE gets a launcher as its parent so that it does not count as a protected shell. If
    // it survives, that is because KORVID.DLL is a loaded library and not the program of the
    // process.
    PID launcher = StartBusy("C:\\BIN\\LAUNCH.EXE", "run C:\\BIN\\LOADER.EXE load C:\\KORVID\\KORVID.DLL");
    ASSERT_TRUE(AwaitModule("\\KORVID.DLL"));
    EXPECT_EQ(KillByName("KORVID.DLL"), 0);
    // The launcher ends as soon as its child does, so its running proves that LOADER.EXE is alive
    // as well.
    EXPECT_TRUE(Running(launcher));
}

// ---- the help ----

// F1 and the help menu reach the panels of the help table: a menu item's
// help (WM_HELP from the menu, as F1 on an item sends it), the window's
// extended help, the fields and the dialogs.
TEST_F(Installer, HelpPanelsOfMenuAndDialogs) {
    Start();
    // The message carries the item's id and the menu as its source, as the menu would send it. The
    // id is captured by value because the lambda runs only after the loop has ended. Escape closes
    // each panel before the next step.
    for (USHORT id : {MI_INSTALL, MI_DEINSTALL, MI_END, MI_ABOUT})
        driver.Do([id] { WinPostMsg(hwndMain, WM_HELP, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE)); })
            .Key(VK_ESC);
    driver.Key(VK_F1).Key(VK_ESC);  // the README viewer has the focus
    Menu('h', 'i').Key(VK_ESC);     // Hilfeindex
    Menu('h', 'e').Key(VK_ESC);     // Erweiterte Hilfe
    Menu('h', 'h').Key(VK_ESC);     // Hilfe für Hilfefunktion
    Menu('h', 't').Key(VK_ESC);     // Hilfe für Tasten
    Menu('i', 'i').WaitWindow(DLG_OPTIONS).Click(ID_AVELIN).Key(VK_F1).Key(VK_ESC);
    driver.Click(ID_SOURCE).Key(VK_F1).Key(VK_ESC);
    driver.Key(VK_TAB).Key(VK_TAB).Click(ID_HELPBUTTON).Key(VK_ESC);  // the focus on OK: the dialog's panel
    driver.Click(DID_OK).WaitWindow(DLG_PATHS).Click(ID_EXEPATH).Key(VK_F1).Key(VK_ESC);
    // Cancelling the paths dialog ends the installation with a message, which has to be closed
    // before the menu can be used again.
    driver.Click(DID_CANCEL).AnswerMessageBox(MBID_OK);
    Menu('h', 'p').WaitWindow(DLG_ABOUT).Click(ID_HELPBUTTON).Key(VK_ESC).Click(DID_OK);
    RunScript();
    std::vector<std::pair<ULONG, std::string>> seen;
    for (const auto& r : driver.HelpRequests()) seen.emplace_back(r.panel, r.what);
    // In the order of the script: four menu items, F1 in the viewer, the four entries of the help
    // menu, two fields and the button of the options dialog, a field of the paths dialog, and the
    // button of the product information.
    std::vector<std::pair<ULONG, std::string>> expected = {
        {1050, "panel"},   {1100, "panel"},    {1150, "panel"}, {997, "panel"}, {1, "extended"},
        {0, "index"},      {1, "extended"},    {99, "panel"},   {999, "keys"},  {293, "panel"},
        {291, "panel"},    {288, "extended"},  {323, "panel"},  {256, "extended"},
    };
    EXPECT_EQ(seen, expected);
    for (const auto& r : driver.HelpRequests()) EXPECT_EQ(r.library, "ZELLSETUP.HLP");
}

}  // namespace
}  // namespace setuptest
