// The help manager as programs use it: help instances with a library and a
// help table, F1 and help requests resolved through the table, the HM_
// messages, errors told to the application, and the help window on the
// screen over a modal dialog. The panels are those of HLPTEST.hlp.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define INCL_WIN
#include "help.h"
#include "kv/pmtest.h"
#include "kvtest/machine.h"
#include "os2.h"
#include "os2/pmhelp.h"

namespace {

// Drives help instances against three kinds of window, a form, a password dialog and a main window
// with a menu, and checks what comes of it in three places. The window procedures write what they
// are told to events, the driver records each help request with its panel and kind, and its
// picture shows the cells on the screen. The procedures are plain functions, so a test hands them
// its instances through globals, which have to be set before the dialog starts or the first help
// message is sent.
constexpr const char* kLibrary = "HLPTEST.HLP";
constexpr const char* kTitle = "Hilfe zum Test";

// The help window on the screen: 64 x 20 cells, centred; its client's rows
// from the top of the screen.
constexpr int kTitleRow = 3, kHeadingRow = 4, kFirstTextRow = 6, kTextRows = 15, kStatusRow = 21, kBottomRow = 22;
// The window takes columns 8 to 71, which leaves 8 on each side of 80. Text fills columns 10 to
// 69, clear of the border on both sides.
constexpr int kLeft = 8, kTextColumn = 10, kTextWidth = 60;

std::vector<std::string> events;
void Log(const std::string& e) { events.push_back(e); }

std::string Hex(ULONG v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
    return text;
}

HWND formHelp = 0;      // the instance the form associates itself with
HWND mainHelp = 0;      // the main window's
HWND passwordHelp = 0;  // the password dialog's own
// The answer to HM_QUERY_KEYS_HELP. 0 says that there is no keys help; tests change it to try that
// and a panel the library lacks.
USHORT keysPanel = 999;
// Copied when OK is pressed, because the entry field is gone once WinDlgBox returns.
std::string typedSecret;

// What every application window here does with the help manager's messages.
bool HelpMessage(ULONG msg, MPARAM mp1, MRESULT& result) {
    // Returns true with result set when the message is dealt with here. On false result is
    // untouched and the caller goes on with its own handling.
    switch (msg) {
    case HM_ERROR: Log("error " + Hex(LONGFROMMP(mp1))); break;
    case HM_EXT_HELP_UNDEFINED: Log("no extended help"); break;
    // Returns at once, as the null result set below would wipe out the panel number.
    case HM_QUERY_KEYS_HELP: result = MRFROMSHORT(keysPanel); return true;
    default: return false;
    }
    result = nullptr;
    return true;
}

// Help messages are taken first. Everything else, WM_HELP included, ends in the default dialog
// procedure, which is what lets the help table answer a request after it was logged.
MRESULT EXPENTRY FormProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    MRESULT result = nullptr;
    if (HelpMessage(msg, mp1, result)) return result;
    // With formHelp 0 the form runs without any help instance, which one of the tests needs.
    if (msg == WM_INITDLG && formHelp) WinAssociateHelpInstance(formHelp, hwnd);
    if (msg == WM_HELP) Log("help " + std::to_string(SHORT1FROMMP(mp1)));  // and on to the default
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// As a password dialog of the class library does it: its own help instance,
// and a help request shows one panel.
MRESULT EXPENTRY PasswordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        HELPINIT hi{};
        // The help manager checks the size, so it has to be set before the call.
        hi.cb = sizeof hi;
        hi.pszHelpWindowTitle = const_cast<PSZ>("Korvid");
        hi.pszHelpLibraryName = const_cast<PSZ>(kLibrary);
        passwordHelp = WinCreateHelpInstance(0, &hi);
        if (passwordHelp) WinAssociateHelpInstance(passwordHelp, hwnd);
        return MRFROMLONG(FALSE);
    }
    case WM_HELP:
        Log("password help");
        // This instance has no help table, so F1 finds no panel by itself and arrives here as
        // WM_HELP. The panel is then asked for by its number, 30.
        if (passwordHelp) WinSendMsg(passwordHelp, HM_DISPLAY_HELP, MPFROMSHORT(30), MPFROMSHORT(HM_RESOURCEID));
        // Not passed on: the request has been answered, and the default must not handle it again.
        return nullptr;
    case WM_USER: Log("dialog runs"); return nullptr;
    case WM_COMMAND:
        // The text is read before the default procedure sees the command and ends the dialog.
        if (SHORT1FROMMP(mp1) == DID_OK) {
            char text[64];
            WinQueryDlgItemText(hwnd, ID_SECRET, sizeof text, text);
            typedSecret = text;
        }
        break;
    case WM_DESTROY:
        // Detached first, so the dialog is not left with an instance that is about to go.
        // Destroying it also takes its help window from the screen.
        WinAssociateHelpInstance(NULLHANDLE, hwnd);
        WinDestroyHelpInstance(passwordHelp);
        passwordHelp = 0;
        break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Only the keys and index items are answered here, by a message to mainHelp. Other WM_HELP
// requests are logged and fall through to the default procedure, which reaches the help table of
// the associated instance.
MRESULT EXPENTRY MainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    MRESULT result = nullptr;
    if (HelpMessage(msg, mp1, result)) return result;
    if (msg == WM_HELP) {
        USHORT id = SHORT1FROMMP(mp1);
        Log("help " + std::to_string(id));
        // Returns the help manager's answer directly, so that the same request does not also go to
        // the default procedure.
        if (id == MI_KEYS) return WinSendMsg(mainHelp, HM_KEYS_HELP, nullptr, nullptr);
        if (id == MI_INDEX) return WinSendMsg(mainHelp, HM_HELP_INDEX, nullptr, nullptr);
        // the others: the help table answers
    }
    if (msg == WM_CLOSE) {
        // Closing the main window ends Loop and does not destroy the window.
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The help window: the frame on the desktop with a client of the help
// manager's class, the front one that is shown if there are several.
HWND HelpWindow() {
    HWND found = 0;
    HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
    while (HWND h = WinGetNextWindow(e)) {
        char cls[32];
        HWND client = WinWindowFromID(h, FID_CLIENT);
        // Windows without a client, and clients of other classes, are passed over.
        if (!client || WinQueryClassName(client, sizeof cls, cls) <= 0 || std::string(cls) != "#HelpView") continue;
        // The enumeration runs from front to back. The first match is kept, and a hidden one gives
        // way to the first visible one behind it: hidden A, visible B, visible C gives B.
        if (!found || (WinIsWindowVisible(h) && !WinIsWindowVisible(found))) found = h;
    }
    // The loop has no early exit, so the enumeration handle is released on every path.
    WinEndEnumWindows(e);
    return found;
}

bool HelpShown() { return HelpWindow() && WinIsWindowVisible(HelpWindow()); }

// Shown is not enough for many tests: keys go to the help window only while it is the active one.
bool HelpActive() { return HelpShown() && WinQueryActiveWindow(HWND_DESKTOP) == HelpWindow(); }

std::string HelpTitle() {
    // Starts empty, so a query that writes nothing yields an empty title.
    char text[128] = "";
    WinQueryWindowText(HelpWindow(), sizeof text, text);
    return text;
}

// Cells of a row of the picture (UTF-8, one character a cell), right blanks dropped.
std::string Span(const std::string& picture, int row, int column, int count) {
    // Skips one line break for each row. A row below the end of the picture gives an empty string
    // and no error.
    std::size_t start = 0;
    for (int r = 0; r < row && start != std::string::npos; ++r) {
        start = picture.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    // In a last line without a line break find gives npos; the count is then larger than the rest,
    // and substr stops at the end.
    std::string line = picture.substr(start, picture.find('\n', start) - start);
    std::string out;
    int cell = 0;
    for (std::size_t i = 0; i < line.size(); ++cell) {
        auto c = static_cast<unsigned char>(line[i]);
        // The first byte of a UTF-8 character tells its length, so columns are counted in
        // characters: "Ä" has two bytes and "╔" three, but each is one cell.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (cell >= column && cell < column + count) out += line.substr(i, n);
        i += n;
    }
    // For a line of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0, and everything
    // is erased.
    return out.erase(out.find_last_not_of(' ') + 1);
}

// n counts from 0, so the last visible row is kTextRows - 1.
std::string TextRow(const std::string& picture, int n) {
    return Span(picture, kFirstTextRow + n, kTextColumn, kTextWidth);
}

std::string Heading(const std::string& picture) { return Span(picture, kHeadingRow, kTextColumn, kTextWidth); }

// The status line from the client's second cell.
std::string Status(const std::string& picture) { return Span(picture, kStatusRow, kLeft + 2, 61); }

// A status line with the position of a long panel at its right end, one cell from the edge.
std::string StatusWith(const std::string& where) {
    static const std::string kLeftPart = "Esc=Schließen";
    // The left part is 13 cells but 14 bytes, because of the "ß", so its width is written out and
    // not taken from size(). "Zeilen 1-15 von 40" has 18 characters, which leaves 60 - 13 - 18 =
    // 29 blanks. The position must be plain ASCII and at most 47 long, or the count would be wrong
    // or wrap.
    return kLeftPart + std::string(60 - 13 - where.size(), ' ') + where;
}

class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals outlive each fixture, so every test has to start by resetting them.
        events.clear();
        formHelp = mainHelp = passwordHelp = 0;
        keysPanel = 999;
        typedSecret.clear();
        // The compiled library comes from the build directory. Without it nearly every test would
        // fail for a misleading reason, so SetUp stops here with a message of its own.
        std::string library = kvtest::ReadHostFile(kvtest::BinDir() + "/" + kLibrary);
        ASSERT_FALSE(library.empty()) << "the build makes " << kLibrary << " in " << kvtest::BinDir();
        kvtest::WriteHostFile(machine.Host('C', std::string("HILFE/") + kLibrary), library);
        // A file that exists but is no valid library, to tell HMERR_INVALID_LIB_FILE from
        // HMERR_OPEN_LIB_FILE.
        kvtest::WriteHostFile(machine.Host('C', "HILFE/KAPUTT.HLP"), "@library ohne Kennung\n@panel 1\n@title T\n");
        // The search path for libraries named without a directory. It has to be set before an
        // instance is created, and it belongs to the whole process, so TearDown removes it.
        setenv("HELP", "C:\\HILFE", 1);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, "HelpTestMain", MainProc, 0, 0));
    }
    void TearDown() override {
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        // Some tests have destroyed their instances already. The call just returns FALSE for
        // those, and the result is not looked at. This has to come before the message queue goes.
        for (HWND h : instances) WinDestroyHelpInstance(h);
        WinDestroyMsgQueue(hmq);
        unsetenv("HELP");
    }

    HWND Instance(const char* library, PHELPTABLE table, ULONG* rc = nullptr, ULONG showPanelId = CMIC_HIDE_PANEL_ID,
                  const char* title = kTitle) {
        HELPINIT hi{};
        hi.cb = sizeof hi;
        // A value that is no success, so a call that forgets to write the return code cannot pass
        // for 0.
        hi.ulReturnCode = 0xCCCCCCCC;
        hi.phtHelpTable = table;
        hi.pszHelpWindowTitle = const_cast<PSZ>(title);
        hi.fShowPanelId = showPanelId;
        hi.pszHelpLibraryName = const_cast<PSZ>(library);
        HWND h = WinCreateHelpInstance(hab, &hi);
        // A caller that passes rc wants to judge the code itself. Without rc anything but 0 fails
        // the test.
        if (rc)
            *rc = hi.ulReturnCode;
        else
            EXPECT_EQ(hi.ulReturnCode, 0u) << (library ? library : "no library");
        // Remembered for TearDown, so a test need not destroy its instances.
        if (h) instances.push_back(h);
        return h;
    }

    // The main window with its menu; its client is `client`.
    HWND MainWindow() {
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_SHELLPOSITION;
        HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "HelpTestMain", "Hauptfenster", 0,
                                        NULLHANDLE, WIN_MAIN, &client);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns a handle.
        EXPECT_NE(frame, 0u);
        return frame;
    }

    ULONG RunForm(ULONG id = DLG_FORM) { return WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, FormProc, NULLHANDLE, id, nullptr); }

    void Loop() {
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    }

    // Posted, so the messages already in the queue are still dispatched before Loop ends.
    void Quit() { WinPostMsg(client, WM_QUIT, nullptr, nullptr); }

    // The reply of the help manager as a number: 0 for success, otherwise an HMERR_ code.
    ULONG Send(HWND instance, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
        return LONGFROMMR(WinSendMsg(instance, msg, mp1, mp2));
    }

    // The requests recorded since the n-th, as "library panel what".
    std::vector<std::string> Requests(std::size_t from = 0) const {
        // The driver keeps the requests of the whole test. A test with several cases notes the
        // count before each one and passes it as from.
        std::vector<std::string> out;
        auto all = driver.HelpRequests();
        for (std::size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].library + " " + std::to_string(all[i].panel) + " " + all[i].what);
        return out;
    }

    // Declared before the driver and so destroyed after it: the drive with the library lasts as
    // long as the driver does.
    kvtest::TempMachine machine;
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND client = 0;
    std::vector<HWND> instances;
};

TEST_F(HelpTest, F1ShowsThePanelOfTheFocusControlElseTheExtendedPanel) {
    struct Case {
        ULONG field;
        const char* request;
        const char* heading;
    } cases[] = {
        {ID_NAME, "HLPTEST.HLP 11 panel", "Das Feld \"Name\""},
        {ID_PWD, "HLPTEST.HLP 12 panel", "Das Feld \"Paßwort\""},
        {ID_NOTE, "HLPTEST.HLP 10 extended", "Das Formular"},
    };
    // The table names a panel for the name and password fields but none for the note, so the note
    // falls back to the form's extended panel, 10.
    formHelp = Instance(kLibrary, HELPTABLE_RESOURCE(HT_MAIN));
    for (const auto& c : cases) {
        events.clear();
        std::size_t before = driver.HelpRequests().size();
        bool active = false, focusBack = false, formActiveAgain = false;
        std::string heading;
        // The steps refer to locals of this pass by reference. That holds because RunForm plays
        // them all before the pass ends.
        driver.WaitWindow(DLG_FORM)
            .Click(c.field)
            .Key(VK_F1)
            .Do([&] {
                active = HelpActive();
                heading = Heading(driver.Picture());
            })
            .Key(VK_ESC)
            .Do([&] {
                HWND form = WinQueryActiveWindow(HWND_DESKTOP);
                // The handle of the form is not known outside its procedure, so it is recognised
                // by its window id.
                formActiveAgain = WinQueryWindowUShort(form, QWS_ID) == DLG_FORM;
                focusBack = WinQueryFocus(HWND_DESKTOP) == WinWindowFromID(form, c.field);
            })
            .Key(VK_ESC);  // now the form's: it ends
        EXPECT_EQ(RunForm(), static_cast<ULONG>(DID_CANCEL)) << c.request;
        EXPECT_TRUE(active) << c.request;
        EXPECT_EQ(heading, c.heading) << c.request;
        EXPECT_TRUE(formActiveAgain) << c.request;
        EXPECT_TRUE(focusBack) << c.request;
        // Exactly one request for each F1; closing the help window adds none.
        EXPECT_EQ(Requests(before), std::vector<std::string>{c.request});
        EXPECT_TRUE(events.empty()) << c.request << ": " << ::testing::PrintToString(events);  // no WM_HELP for the form
    }
}

TEST_F(HelpTest, TheHelpButtonAsksForTheFieldThatKeepsTheFocus) {
    formHelp = Instance(kLibrary, HELPTABLE_RESOURCE(HT_MAIN));
    std::string heading;
    // Clicking the button does not move the focus, so the request is still about the password
    // field.
    driver.WaitWindow(DLG_FORM)
        .Click(ID_PWD)
        .Click(ID_HELPBUTTON)
        .Do([&] { heading = Heading(driver.Picture()); })
        .Key(VK_ESC)
        .Key(VK_ESC);
    EXPECT_EQ(RunForm(), static_cast<ULONG>(DID_CANCEL));
    EXPECT_EQ(heading, "Das Feld \"Paßwort\"");
    EXPECT_EQ(Requests(), std::vector<std::string>{"HLPTEST.HLP 12 panel"});
    // Unlike F1, the button does send WM_HELP, with its own id. FormProc logs it, and the default
    // procedure behind it brings up the panel.
    EXPECT_EQ(events, std::vector<std::string>{"help " + std::to_string(ID_HELPBUTTON)});
}

TEST_F(HelpTest, WithoutAnAnsweringTableEntryTheWindowGetsWmHelp) {
    struct Case {
        const char* name;
        bool instance;
        PHELPTABLE table;
        ULONG dialog;
        std::vector<std::string> events;
        std::vector<std::string> requests;
    } cases[] = {
        {"no instance", false, nullptr, DLG_FORM, {"help 101"}, {}},
        {"an instance without a table", true, nullptr, DLG_FORM, {"help 101"}, {}},
        {"an entry without a panel", true, HELPTABLE_RESOURCE(HT_OTHER), DLG_OTHER, {"help 101"}, {}},
        {"an entry with only its extended panel", true, HELPTABLE_RESOURCE(HT_OTHER), DLG_FORM, {},
         {"HLPTEST.HLP 1 extended"}},
    };
    // Covers the ways a table can fail to answer: no instance, no table, and an entry without
    // panels. In the last case the extended panel is enough, and the form hears nothing.
    for (const auto& c : cases) {
        events.clear();
        std::size_t before = driver.HelpRequests().size();
        formHelp = c.instance ? Instance(kLibrary, c.table) : 0;
        bool shown = false;
        driver.WaitWindow(c.dialog).Click(ID_NAME).Key(VK_F1).Do([&] { shown = HelpShown(); });
        // The first Esc is needed only where a help window is open. Without one it would close the
        // form already, and the second would be left over.
        if (!c.requests.empty()) driver.Key(VK_ESC);
        driver.Key(VK_ESC);
        EXPECT_EQ(RunForm(c.dialog), static_cast<ULONG>(DID_CANCEL)) << c.name;
        EXPECT_EQ(shown, !c.requests.empty()) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(Requests(before), c.requests) << c.name;
        // Destroyed in each pass, so that no help window or association reaches the next case.
        if (formHelp) WinDestroyHelpInstance(formHelp);
    }
}

TEST_F(HelpTest, APanelTheLibraryLacksIsToldToTheApplication) {
    formHelp = Instance(kLibrary, HELPTABLE_RESOURCE(HT_MAIN));
    // Starts as true, so the test fails if the step that sets it is not run.
    bool shown = true;
    // One Esc is enough: no help window opened, so it goes to the form.
    driver.WaitWindow(DLG_FORM).Click(ID_BROKEN).Key(VK_F1).Do([&] { shown = HelpShown(); }).Key(VK_ESC);
    EXPECT_EQ(RunForm(), static_cast<ULONG>(DID_CANCEL));
    EXPECT_FALSE(shown);
    // The table does name panel 77 for this field, so the failure is a missing panel and not a
    // missing entry. The form is told by HM_ERROR and gets no WM_HELP.
    EXPECT_EQ(events, std::vector<std::string>{"error " + Hex(HMERR_PANEL_NOT_FOUND)});
    EXPECT_EQ(Requests(), std::vector<std::string>{"HLPTEST.HLP 77 error"});
}

TEST_F(HelpTest, DisplayHelpFindsAPanelByNumberOrByName) {
    HWND frame = MainWindow();
    // With the panel number shown in the title, the title alone tells which panel is up.
    mainHelp = Instance(kLibrary, nullptr, nullptr, CMIC_SHOW_PANEL_ID);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    // Six times the existing name "benannt", 42 letters: a lookup that compared only the beginning
    // would wrongly find panel 40.
    static char tooLong[] = "benanntbenanntbenanntbenanntbenanntbenannt";
    struct Case {
        const char* name;
        MPARAM mp1;
        USHORT how;
        ULONG rc;
        const char* title;  // nullptr: as before
        const char* request;
    } cases[] = {
        {"by number", MPFROMSHORT(30), HM_RESOURCEID, 0, "Hilfe zum Test - 30", "HLPTEST.HLP 30 panel"},
        {"by name", MPFROMP("benannt"), HM_PANELNAME, 0, "Hilfe zum Test - 40", "HLPTEST.HLP 40 panel"},
        {"by name in other case", MPFROMP("KENNWORT"), HM_PANELNAME, 0, "Hilfe zum Test - 30", "HLPTEST.HLP 30 panel"},
        {"a number the library lacks", MPFROMSHORT(77), HM_RESOURCEID, HMERR_PANEL_NOT_FOUND, nullptr,
         "HLPTEST.HLP 77 error"},
        {"a name the library lacks", MPFROMP("fehlt"), HM_PANELNAME, HMERR_PANEL_NOT_FOUND, nullptr, "HLPTEST.HLP 0 error"},
        {"no name", nullptr, HM_PANELNAME, HMERR_PANEL_NOT_FOUND, nullptr, "HLPTEST.HLP 0 error"},
        {"a name longer than a name can be", MPFROMP(tooLong), HM_PANELNAME, HMERR_PANEL_NOT_FOUND, nullptr,
         "HLPTEST.HLP 0 error"},
        {"neither a number nor a name", MPFROMSHORT(30), 7, HMERR_PANEL_NOT_FOUND, nullptr, "HLPTEST.HLP 0 error"},
    };
    std::string title;
    for (const auto& c : cases) {
        events.clear();
        std::size_t before = driver.HelpRequests().size();
        EXPECT_EQ(Send(mainHelp, HM_DISPLAY_HELP, c.mp1, MPFROMSHORT(c.how)), c.rc) << c.name;
        // Carried from case to case. A failing case has no title of its own and must still show
        // that of the last success, so the order of the cases matters.
        if (c.title) title = c.title;
        EXPECT_EQ(HelpTitle(), title) << c.name;
        EXPECT_EQ(Requests(before), std::vector<std::string>{c.request}) << c.name;
        std::vector<std::string> told;
        // The error comes back twice, as the reply to the message and as HM_ERROR to the
        // associated window.
        if (c.rc) told.push_back("error " + Hex(c.rc));
        EXPECT_EQ(events, told) << c.name;
        EXPECT_TRUE(HelpActive()) << c.name;  // a failed request leaves the window as it was
    }
}

TEST_F(HelpTest, ALibraryThatCannotBeTakenIsReportedAndTheInstanceStillMade) {
    HWND frame = MainWindow();
    struct Case {
        const char* library;
        ULONG rc;
    } cases[] = {
        {"FEHLT.HLP", HMERR_OPEN_LIB_FILE},
        {"C:\\ANDERS\\HLPTEST.HLP", HMERR_OPEN_LIB_FILE},
        {"KAPUTT.HLP", HMERR_INVALID_LIB_FILE},
        {"hlptest.hlp", 0},
        {"C:\\HILFE\\HLPTEST.HLP", 0},
        {"  HLPTEST.HLP FEHLT.HLP", 0},  // the first name is enough
        {nullptr, 0},                      // none yet: HM_SET_HELP_LIBRARY_NAME gives it
    };
    // A bare name is searched for along HELP and without regard to case, while a name with a
    // directory is taken as it stands: C:\ANDERS fails although HLPTEST.HLP is on the search path.
    for (const auto& c : cases) {
        const char* name = c.library ? c.library : "no library";
        events.clear();
        ULONG rc = 0;
        HWND h = Instance(c.library, nullptr, &rc);
        ASSERT_NE(h, 0u) << name;
        EXPECT_EQ(rc, c.rc) << name;
        // Associated with the frame, so that HM_ERROR has a window to go to and appears in events.
        WinAssociateHelpInstance(h, frame);
        // An instance without a library counts as created correctly, rc 0, and yet cannot show
        // anything.
        bool loaded = c.library && c.rc == 0;
        EXPECT_EQ(Send(h, HM_DISPLAY_HELP, MPFROMSHORT(1), MPFROMSHORT(HM_RESOURCEID)),
                  loaded ? 0u : HMERR_DATABASE_NOT_OPEN) << name;
        EXPECT_EQ(events, loaded ? std::vector<std::string>{} : std::vector<std::string>{"error " + Hex(HMERR_DATABASE_NOT_OPEN)})
            << name;
        if (!loaded) {
            // A failed attempt does not spoil the instance: the next name is taken, and the panel
            // then opens.
            EXPECT_EQ(Send(h, HM_SET_HELP_LIBRARY_NAME, MPFROMP("FEHLT.HLP")), HMERR_OPEN_LIB_FILE) << name;
            EXPECT_EQ(Send(h, HM_SET_HELP_LIBRARY_NAME, MPFROMP(kLibrary)), 0u) << name;
            EXPECT_EQ(Send(h, HM_DISPLAY_HELP, MPFROMSHORT(1), MPFROMSHORT(HM_RESOURCEID)), 0u) << name;
        }
        EXPECT_TRUE(HelpShown()) << name;
        // Each pass removes its instance, so HelpShown speaks of the current case only.
        EXPECT_TRUE(WinDestroyHelpInstance(h)) << name;
        EXPECT_FALSE(HelpShown()) << name;
    }
}

TEST_F(HelpTest, AHelpTableThatCannotBeTakenIsReported) {
    // The first word is the number of words in an item. An item needs two, a control id and a
    // panel, so 1 is refused.
    HELPSUBTABLE noWords[] = {1, ID_NAME, 0};
    // The last row, with id 0, ends the table.
    HELPTABLE badSubtable[] = {{DLG_FORM, noWords, 10}, {0, nullptr, 0}};
    struct Case {
        const char* name;
        PHELPTABLE table;
        ULONG rc;
    } cases[] = {
        {"no such resource", HELPTABLE_RESOURCE(99), HMERR_HELPTABLE_UNDEFINE},
        {"a subtable the module lacks", HELPTABLE_RESOURCE(HT_MISSING), HMERR_HELPTABLE_UNDEFINE},
        {"a subtable of less than two words an item", badSubtable, HMERR_INVALID_HELPSUBITEM_SIZE},
    };
    for (const auto& c : cases) {
        ULONG rc = 0;
        // A bad table is only reported; the instance is made all the same.
        EXPECT_NE(Instance(kLibrary, c.table, &rc), 0u) << c.name;
        EXPECT_EQ(rc, c.rc) << c.name;
    }
    // The library comes first: it is what a program tells the user of.
    ULONG rc = 0;
    // Library and table are both wrong here, and the single return code names the library.
    Instance("FEHLT.HLP", HELPTABLE_RESOURCE(99), &rc);
    EXPECT_EQ(rc, HMERR_OPEN_LIB_FILE);
    HWND h = Instance(kLibrary, nullptr);
    // The same checks apply when a table is given later by message, from memory or as a resource.
    EXPECT_EQ(Send(h, HM_CREATE_HELP_TABLE, MPFROMP(badSubtable)), HMERR_INVALID_HELPSUBITEM_SIZE);
    EXPECT_EQ(Send(h, HM_CREATE_HELP_TABLE, nullptr), HMERR_HELPTABLE_UNDEFINE);
    EXPECT_EQ(Send(h, HM_LOAD_HELP_TABLE, MPFROMSHORT(99), MPFROMLONG(NULLHANDLE)), HMERR_HELPTABLE_UNDEFINE);
    EXPECT_EQ(Send(h, HM_LOAD_HELP_TABLE, MPFROMSHORT(HT_MAIN), MPFROMLONG(NULLHANDLE)), 0u);
}

TEST_F(HelpTest, CreatingAnInstanceChecksItsRecord) {
    EXPECT_EQ(WinCreateHelpInstance(hab, nullptr), 0u);
    HELPINIT hi{};
    // One byte short of the structure. The record is refused, yet the return code in it is still
    // written.
    hi.cb = sizeof hi - 1;
    hi.pszHelpLibraryName = const_cast<PSZ>(kLibrary);
    EXPECT_EQ(WinCreateHelpInstance(hab, &hi), 0u);
    EXPECT_EQ(hi.ulReturnCode, HMERR_HELP_INST_CALLED_INVALID);
}

TEST_F(HelpTest, AHelpTableInMemoryIsReadToItsEnd) {
    // Items of three words: the help manager reads the first two of each.
    HELPSUBTABLE items[] = {3, ID_NAME, 11, 0xAAAA, ID_NOTE, 40, 0xBBBB, 0};
    // Each row holds a window id, its subtable and its extended panel. WIN_MAIN has no subtable,
    // which must not keep the search from reaching the form's row.
    HELPTABLE table[] = {{WIN_MAIN, nullptr, 20}, {DLG_FORM, items, 10}, {0, nullptr, 0}};
    HELPSUBTABLE other[] = {2, ID_NAME, 999, 0};
    // The new table changes both answers: the name field leads to 999 and the extended panel
    // becomes 1.
    HELPTABLE replacement[] = {{DLG_FORM, other, 1}, {0, nullptr, 0}};
    formHelp = Instance(kLibrary, table);
    std::size_t before = 0;
    // The same two fields are asked before and after the table is replaced in the running form, to
    // show that the old one is no longer used.
    driver.WaitWindow(DLG_FORM)
        .Click(ID_NAME).Key(VK_F1).Key(VK_ESC)
        .Click(ID_NOTE).Key(VK_F1).Key(VK_ESC)
        .Click(ID_PWD).Key(VK_F1).Key(VK_ESC)
        .Do([&] {
            before = driver.HelpRequests().size();
            EXPECT_EQ(Send(formHelp, HM_CREATE_HELP_TABLE, MPFROMP(replacement)), 0u);
        })
        .Click(ID_NAME).Key(VK_F1).Key(VK_ESC)
        .Click(ID_PWD).Key(VK_F1).Key(VK_ESC)
        .Key(VK_ESC);
    EXPECT_EQ(RunForm(), static_cast<ULONG>(DID_CANCEL));
    EXPECT_EQ(Requests(0), (std::vector<std::string>{"HLPTEST.HLP 11 panel", "HLPTEST.HLP 40 panel", "HLPTEST.HLP 10 extended",
                                                     "HLPTEST.HLP 999 panel", "HLPTEST.HLP 1 extended"}));
    // Three requests came before the exchange, so the last two of the five belong to the new
    // table.
    EXPECT_EQ(before, 3u);
}

TEST_F(HelpTest, MenuHelpItemsShowTheirPanelsAndTheManagersViews) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, HELPTABLE_RESOURCE(HT_MAIN), nullptr, CMIC_SHOW_PANEL_ID);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    std::vector<std::string> titles;
    // Notes "not shown" unless the help window is active, so that an old title cannot pass for a
    // new panel.
    auto title = [&] { titles.push_back(HelpActive() ? HelpTitle() : "not shown"); };
    // F10 and Right lead to the help menu, Down opens it, and the letter picks an item by its
    // mnemonic.
    driver.Key(VK_F10).Key(VK_RIGHT).Key(VK_DOWN).Char('a').Do(title).Key(VK_ESC)  // in the subtable
        .Key(VK_F10).Key(VK_RIGHT).Key(VK_DOWN).Char('e').Do(title).Key(VK_ESC)    // not: the extended panel
        .Key(VK_F10).Key(VK_RIGHT).Key(VK_DOWN).Char('t').Do(title).Key(VK_ESC)    // the program asks for keys help
        .Do([&] {
            // A request for a menu item the frame's subtable knows, as the frame passes it on.
            WinPostMsg(frame, WM_HELP, MPFROMSHORT(MI_OPEN), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        })
        .Do(title)
        .Key(VK_ESC)
        .Do([&] {
            // After four help windows have opened and closed, the focus must be back in the
            // client.
            titles.push_back(WinQueryFocus(HWND_DESKTOP) == client ? "focus back" : "focus elsewhere");
            Quit();
        });
    Loop();
    // Panel 1 comes from the subtable and 20 is the main window's extended panel. 999 comes from
    // keysPanel, which the help manager asks MainProc for, and 21 is the subtable's panel for
    // MI_OPEN.
    EXPECT_EQ(titles, (std::vector<std::string>{"Hilfe zum Test - 1", "Hilfe zum Test - 20", "Hilfe zum Test - 999",
                                                "Hilfe zum Test - 21", "focus back"}));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"HLPTEST.HLP 1 panel", "HLPTEST.HLP 20 extended",
                                                    "HLPTEST.HLP 999 keys", "HLPTEST.HLP 21 panel"}));
    // All four requests pass through MainProc, whoever answers them in the end.
    EXPECT_EQ(events, (std::vector<std::string>{"help " + std::to_string(MI_GENERAL), "help " + std::to_string(MI_EXTENDED),
                                                "help " + std::to_string(MI_KEYS), "help " + std::to_string(MI_OPEN)}));
}

TEST_F(HelpTest, KeysAndExtendedHelpAskTheApplicationAndItsActiveWindow) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, HELPTABLE_RESOURCE(HT_MAIN), nullptr, CMIC_SHOW_PANEL_ID);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    // Sent outside any loop: the help manager asks the application with HM_QUERY_KEYS_HELP and
    // acts on the answer before Send returns.
    EXPECT_EQ(Send(mainHelp, HM_KEYS_HELP), 0u);
    EXPECT_EQ(HelpTitle(), "Hilfe zum Test - 999");
    keysPanel = 0;  // the program has no keys help
    EXPECT_EQ(Send(mainHelp, HM_KEYS_HELP), HMERR_PANEL_NOT_FOUND);
    keysPanel = 77;  // one the library lacks
    EXPECT_EQ(Send(mainHelp, HM_KEYS_HELP), HMERR_PANEL_NOT_FOUND);
    // The first keys help left the help window active, so the frame is made active again to begin
    // with the plain case.
    WinSetActiveWindow(HWND_DESKTOP, frame);
    EXPECT_EQ(Send(mainHelp, HM_EXT_HELP), 0u);
    EXPECT_EQ(HelpTitle(), "Hilfe zum Test - 20");
    // The help window is active now: the extended help is still the main window's.
    EXPECT_EQ(Send(mainHelp, HM_EXT_HELP), 0u);
    // A window the table does not know, named as the active one.
    ULONG flags = FCF_TITLEBAR;
    HWND other = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Anderes", 0, NULLHANDLE, 77, nullptr);
    // From here on the help manager takes this window for the active one. Its id, 77, has no row
    // in the table, so there is no extended panel to show.
    EXPECT_EQ(Send(mainHelp, HM_SET_ACTIVE_WINDOW, MPFROMHWND(other), MPFROMHWND(other)), 0u);
    EXPECT_EQ(Send(mainHelp, HM_EXT_HELP), HMERR_HELPITEM_NOT_FOUND);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"HLPTEST.HLP 999 keys", "HLPTEST.HLP 0 error", "HLPTEST.HLP 77 error",
                                                    "HLPTEST.HLP 20 extended", "HLPTEST.HLP 20 extended",
                                                    "HLPTEST.HLP 0 error"}));
    // A missing extended panel is told by a message of its own, HM_EXT_HELP_UNDEFINED, and not by
    // HM_ERROR.
    EXPECT_EQ(events, (std::vector<std::string>{"error " + Hex(HMERR_PANEL_NOT_FOUND), "error " + Hex(HMERR_PANEL_NOT_FOUND),
                                                "no extended help"}));
}

TEST_F(HelpTest, TheIndexListsTheTermsInOrderAndEnterShowsTheChosenPanel) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, HELPTABLE_RESOURCE(HT_MAIN));
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    std::vector<std::string> index, headings, statuses;
    bool closed = false;
    // Takes heading and status from one picture, so that both describe the same moment.
    auto look = [&] {
        std::string p = driver.Picture();
        headings.push_back(Heading(p));
        statuses.push_back(Status(p));
    };
    // MainProc answers this menu item itself, with HM_HELP_INDEX.
    driver.Key(VK_F10).Key(VK_RIGHT).Key(VK_DOWN).Char('i')
        .Do([&] {
            std::string p = driver.Picture();
            for (int n = 0; n < kTextRows; ++n) index.push_back(TextRow(p, n));
        })
        .Do(look)
        .Key(VK_DOWN).Key(VK_NEWLINE).Do(look)  // the second term
        .Key(VK_ESC).Do(look)                   // back to the index
        .Char('k').Key(VK_NEWLINE).Do(look)     // the first term with K
        .Key(VK_ESC).Key(VK_END).Key(VK_NEWLINE).Do(look)
        .Key(VK_ESC).Key(VK_ESC)
        .Do([&] {
            closed = !HelpShown() && WinQueryFocus(HWND_DESKTOP) == client;
            Quit();
        });
    Loop();
    std::vector<std::string> want = {"Allgemeines", "Ändern des Paßworts", "Formular", "Kennwortabfrage",
                                     "Name (Feld)", "Öffnen (Menü)", "Paßwort (Feld)", "Tastenbelegung",
                                     "Zeigen nach Namen"};
    // Nine terms, filled up with empty strings to the 15 rows read, so stray text below the list
    // would be noticed. Umlauts sort with their base letters: "Ändern" follows "Allgemeines".
    want.resize(kTextRows);
    EXPECT_EQ(index, want);
    EXPECT_EQ(headings, (std::vector<std::string>{"Hilfeindex", "Das Feld \"Paßwort\"", "Hilfeindex",
                                                  "Hilfe zur Kennwortabfrage", "Eine Seite mit Namen"}));
    // Esc closes the help window from the index but goes back to the index from a panel chosen
    // there, and the status line says which.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Esc=Schließen  Eingabe=Anzeigen", "Esc=Zurück",
                                                  "Esc=Schließen  Eingabe=Anzeigen", "Esc=Zurück", "Esc=Zurück"}));
    EXPECT_TRUE(closed);
    EXPECT_EQ(Requests(), std::vector<std::string>{"HLPTEST.HLP 0 index"});  // the choices inside are no requests
}

TEST_F(HelpTest, EscapeClosesHelpAndTheModalPasswordDialogUnderItRunsOn) {
    HWND frame = MainWindow();
    bool overDialog = false, ownerStillDisabled = false, focusBack = false, keysStayedInHelp = false;
    // The field gets "ge" before help opens and "heim" after it has closed. If the "xy" typed in
    // between reached the dialog, the result would be "gexyheim".
    driver.WaitWindow(DLG_PASSWORD)
        .Type("ge")
        .Key(VK_F1)
        .Do([&] {
            HWND help = HelpWindow();
            overDialog = HelpActive() && WinQueryWindowUShort(WinQueryWindow(help, QW_OWNER), QWS_ID) == DLG_PASSWORD;
            // Logs "dialog runs" if the dialog's procedure still gets posted messages while help
            // lies over it.
            WinPostMsg(WinQueryWindow(help, QW_OWNER), WM_USER, nullptr, nullptr);  // the dialog still takes its messages
        })
        .Type("xy")
        .Key(VK_NEWLINE)  // Enter in help is no OK for the dialog
        .Do([&] {
            keysStayedInHelp = HelpActive();
            // The help window must not undo the modality: the dialog's owner stays disabled as
            // long as the dialog is open.
            ownerStillDisabled = !WinIsWindowEnabled(frame);
        })
        .Key(VK_ESC)
        .Do([&] {
            HWND dialog = WinQueryActiveWindow(HWND_DESKTOP);
            focusBack = WinQueryFocus(HWND_DESKTOP) == WinWindowFromID(dialog, ID_SECRET);
        })
        .Type("heim")
        .Key(VK_NEWLINE);
    // The frame is the owner here, unlike in RunForm, so that there is a window for the modal
    // dialog to disable.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, frame, PasswordProc, NULLHANDLE, DLG_PASSWORD, nullptr), static_cast<ULONG>(DID_OK));
    EXPECT_TRUE(overDialog);
    EXPECT_TRUE(keysStayedInHelp);
    EXPECT_TRUE(ownerStillDisabled);
    EXPECT_TRUE(focusBack);
    EXPECT_EQ(typedSecret, "geheim");
    EXPECT_EQ(events, (std::vector<std::string>{"password help", "dialog runs"}));
    EXPECT_EQ(Requests(), std::vector<std::string>{"HLPTEST.HLP 30 panel"});
    EXPECT_EQ(HelpWindow(), 0u);  // the dialog destroyed its instance, and the help window with it
    EXPECT_TRUE(WinIsWindowEnabled(frame));
}

TEST_F(HelpTest, TheHelpWindowShowsThePanelLaidOutAtItsWidthInsideTheScreen) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, nullptr, nullptr, CMIC_SHOW_PANEL_ID);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    std::string picture;
    // Asked for in one step and looked at in the next, so the help window can paint itself in
    // between.
    driver.Do([&] { Send(mainHelp, HM_DISPLAY_HELP, MPFROMSHORT(30), MPFROMSHORT(HM_RESOURCEID)); })
        .Do([&] {
            picture = driver.Picture();
            Quit();
        });
    Loop();
    // The title stands in the top border with a blank on either side, so it is searched for in the
    // row and not compared with it.
    EXPECT_NE(Span(picture, kTitleRow, kLeft, 64).find(" Hilfe zum Test - 30 "), std::string::npos) << picture;
    EXPECT_EQ(Heading(picture), "Hilfe zur Kennwortabfrage") << picture;
    std::vector<std::string> text;
    for (int n = 0; n < 8; ++n) text.push_back(TextRow(picture, n));
    EXPECT_EQ(text, (std::vector<std::string>{
                        "Geben Sie Ihr Kennwort ein und drücken Sie die Eingabetaste.",
                        "Mit Esc brechen Sie ab. Dieser Absatz ist so lang, dass er",
                        "im Hilfefenster auf mehrere Zeilen umbrochen werden muss,",
                        "damit man ihn ganz lesen kann.",
                        "",
                        "  Eingabe    Kennwort prüfen",
                        "  Esc        Abbrechen",
                        "",
                    }))
        << picture;
    // This panel fits into the window, so the status line gives no position.
    EXPECT_EQ(Status(picture), "Esc=Schließen") << picture;
    // The frame: its corners where the window's 64 x 20 cells end, all on the screen.
    EXPECT_EQ(Span(picture, kTitleRow, kLeft, 1), "╔") << picture;
    // Two corners and 62 line cells make up the full width of 64.
    EXPECT_EQ(Span(picture, kBottomRow, kLeft, 64), "╚" + [] {
        std::string line;
        for (int i = 0; i < 62; ++i) line += "═";
        return line;
    }() + "╝") << picture;
}

TEST_F(HelpTest, TheScrollingKeysMoveThroughALongPanel) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, nullptr);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    struct Step {
        // The steps build on each other: every row starts from the position the one before it
        // reached. With 40 lines and 15 rows the last possible first line is 40 - 15 + 1 = 26. A
        // page moves 14 lines, so one stays in sight: from 2 to 16, then 30 is cut to 26.
        USHORT key;  // 0: as shown
        const char* first;
        std::string status;
    } steps[] = {
        {0, "Zeile 01", StatusWith("Zeilen 1-15 von 40")},
        {VK_DOWN, "Zeile 02", StatusWith("Zeilen 2-16 von 40")},
        {VK_PAGEDOWN, "Zeile 16", StatusWith("Zeilen 16-30 von 40")},
        {VK_PAGEDOWN, "Zeile 26", StatusWith("Zeilen 26-40 von 40")},  // not past the end
        {VK_DOWN, "Zeile 26", StatusWith("Zeilen 26-40 von 40")},
        {VK_UP, "Zeile 25", StatusWith("Zeilen 25-39 von 40")},
        {VK_PAGEUP, "Zeile 11", StatusWith("Zeilen 11-25 von 40")},
        {VK_HOME, "Zeile 01", StatusWith("Zeilen 1-15 von 40")},
        {VK_UP, "Zeile 01", StatusWith("Zeilen 1-15 von 40")},
        {VK_END, "Zeile 26", StatusWith("Zeilen 26-40 von 40")},
    };
    std::vector<std::string> seen, want;
    driver.Do([&] { Send(mainHelp, HM_DISPLAY_HELP, MPFROMP("lang"), MPFROMSHORT(HM_PANELNAME)); });
    for (const auto& s : steps) {
        if (s.key) driver.Key(s.key);
        // Runs after the key of its step, so seen gets one entry for each step, in the order of
        // the table.
        driver.Do([&] {
            std::string p = driver.Picture();
            seen.push_back(TextRow(p, 0) + " .. " + TextRow(p, kTextRows - 1) + " | " + Status(p));
        });
        // Skips the six characters of "Zeile " and reads the number: "Zeile 16" gives 16, and the
        // last row must then be 16 + 15 - 1 = 30.
        int first = std::atoi(s.first + 6);
        char last[32];
        std::snprintf(last, sizeof last, "Zeile %02d", first + kTextRows - 1);
        want.push_back(std::string(s.first) + " .. " + last + " | " + s.status);
    }
    driver.Do([&] { Quit(); });
    Loop();
    EXPECT_EQ(seen, want);
}

TEST_F(HelpTest, TitlePanelNumberContentsAndDismissing) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, nullptr);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    EXPECT_EQ(Send(mainHelp, HM_DISPLAY_HELP, MPFROMSHORT(1), MPFROMSHORT(HM_RESOURCEID)), 0u);
    // The instance was created with CMIC_HIDE_PANEL_ID, so the first title has no number.
    std::vector<std::string> titles{HelpTitle()};
    for (ULONG how : {CMIC_TOGGLE_PANEL_ID, CMIC_TOGGLE_PANEL_ID, CMIC_SHOW_PANEL_ID, CMIC_HIDE_PANEL_ID, CMIC_SHOW_PANEL_ID}) {
        // The title of the open window changes at once, without a new request. Two toggles lead
        // back to the start; show and hide set a fixed state.
        Send(mainHelp, HM_SET_SHOW_PANEL_ID, MPFROMLONG(how));
        titles.push_back(HelpTitle());
    }
    Send(mainHelp, HM_SET_HELP_WINDOW_TITLE, MPFROMP("Neuer Titel"));
    titles.push_back(HelpTitle());
    EXPECT_EQ(Send(mainHelp, HM_HELP_CONTENTS), 0u);
    titles.push_back(HelpTitle());  // a list has no panel number
    EXPECT_EQ(titles, (std::vector<std::string>{"Hilfe zum Test", "Hilfe zum Test - 1", "Hilfe zum Test",
                                                "Hilfe zum Test - 1", "Hilfe zum Test", "Hilfe zum Test - 1",
                                                "Neuer Titel - 1", "Neuer Titel"}));
    EXPECT_TRUE(HelpActive());
    EXPECT_EQ(Send(mainHelp, HM_DISMISS_WINDOW), 0u);
    EXPECT_FALSE(HelpShown());
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
    // Changing the title or the number display is no help request, so only the panel and the
    // contents are recorded.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"HLPTEST.HLP 1 panel", "HLPTEST.HLP 0 contents"}));
    // Without a title of its own the window has the library's.
    HWND untitled = Instance(kLibrary, nullptr, nullptr, CMIC_HIDE_PANEL_ID, nullptr);
    // Takes the place of mainHelp at the frame.
    WinAssociateHelpInstance(untitled, frame);
    Send(untitled, HM_DISPLAY_HELP, MPFROMSHORT(1), MPFROMSHORT(HM_RESOURCEID));
    EXPECT_EQ(HelpTitle(), "Testhilfe");
}

TEST_F(HelpTest, TheContentsListThePanelsInTheLibrarysOrder) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, nullptr);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    std::vector<std::string> rows;
    driver.Do([&] { Send(mainHelp, HM_HELP_CONTENTS); })
        .Do([&] {
            std::string p = driver.Picture();
            rows.push_back(Heading(p));
            // The ten rows are the panels' titles as they stand in the library, not sorted as the
            // index is.
            for (int n = 0; n < 10; ++n) rows.push_back(TextRow(p, n));
            Quit();
        });
    Loop();
    EXPECT_EQ(rows, (std::vector<std::string>{"Inhaltsverzeichnis", "Allgemeine Hilfe", "Das Formular",
                                              "Das Feld \"Name\"", "Das Feld \"Paßwort\"", "Das Hauptfenster",
                                              "Der Menüpunkt \"Öffnen\"", "Hilfe zur Kennwortabfrage",
                                              "Eine Seite mit Namen", "Eine lange Seite", "Tasten"}));
}

TEST_F(HelpTest, TheInstanceIsFoundAlongTheFrameChain) {
    HWND frame = MainWindow();
    HWND h = Instance(kLibrary, nullptr);
    HWND second = Instance(kLibrary, nullptr);
    // Creating an instance does not attach it to any window.
    EXPECT_EQ(WinQueryHelpInstance(frame), 0u);
    ASSERT_TRUE(WinAssociateHelpInstance(h, frame));
    // Owned by the frame but without an instance of its own, so its answer has to come from the
    // owner.
    HWND dialog = WinLoadDlg(HWND_DESKTOP, frame, WinDefDlgProc, NULLHANDLE, DLG_OTHER, nullptr);
    ASSERT_NE(dialog, 0u);
    ULONG flags = FCF_TITLEBAR;
    // No owner and no instance: the search ends with 0 although another frame of the same program
    // has help.
    HWND stranger = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "Fremd", 0, NULLHANDLE, 5, nullptr);
    struct Case {
        const char* name;
        HWND window;
        HWND instance;
    } cases[] = {
        {"the frame", frame, h},
        {"its client", client, h},
        {"its menu bar", WinWindowFromID(frame, FID_MENU), h},
        {"a dialog it owns", dialog, h},
        {"a control of that dialog", WinWindowFromID(dialog, ID_NAME), h},
        {"a frame of its own", stranger, 0},
        {"no window", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(WinQueryHelpInstance(c.window), c.instance) << c.name;
    // A window has one instance: associating another replaces it; NULLHANDLE detaches.
    ASSERT_TRUE(WinAssociateHelpInstance(second, frame));
    // The dialog holds no copy of the instance: a change at the frame shows at once in what it
    // owns.
    EXPECT_EQ(WinQueryHelpInstance(dialog), second);
    ASSERT_TRUE(WinAssociateHelpInstance(h, dialog));
    // An instance of the dialog's own comes before that of its owner; once detached, the search
    // goes on to the frame again.
    EXPECT_EQ(WinQueryHelpInstance(WinWindowFromID(dialog, ID_NAME)), h);
    ASSERT_TRUE(WinAssociateHelpInstance(NULLHANDLE, dialog));
    EXPECT_EQ(WinQueryHelpInstance(dialog), second);
    ASSERT_TRUE(WinAssociateHelpInstance(NULLHANDLE, frame));
    EXPECT_EQ(WinQueryHelpInstance(dialog), 0u);
    // What is no instance or no window is refused.
    EXPECT_FALSE(WinAssociateHelpInstance(frame, frame));
    EXPECT_FALSE(WinAssociateHelpInstance(h, 0));
    ASSERT_TRUE(WinDestroyHelpInstance(second));
    // A handle is good for one destruction only; after that it is refused here and for
    // association.
    EXPECT_FALSE(WinDestroyHelpInstance(second));
    EXPECT_FALSE(WinDestroyHelpInstance(frame));
    EXPECT_FALSE(WinAssociateHelpInstance(second, frame));
    // WinLoadDlg, unlike WinDlgBox, leaves the dialog to its caller, who has to destroy it.
    WinDestroyWindow(dialog);
}

TEST_F(HelpTest, DestroyingTheInstanceTakesItsHelpWindowAlong) {
    HWND frame = MainWindow();
    mainHelp = Instance(kLibrary, nullptr);
    ASSERT_TRUE(WinAssociateHelpInstance(mainHelp, frame));
    ASSERT_EQ(Send(mainHelp, HM_HELP_INDEX), 0u);
    // The help window must be up and active first, or the checks after the destruction would hold
    // without it.
    ASSERT_TRUE(HelpActive());
    EXPECT_TRUE(WinDestroyHelpInstance(mainHelp));
    EXPECT_EQ(HelpWindow(), 0u);
    // Activation goes back to the frame, as it does when help is closed with Esc.
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
    // The association ends with the instance; the frame need not be detached first.
    EXPECT_EQ(WinQueryHelpInstance(frame), 0u);
}

}  // namespace
