// A user object's password: the query that CheckPassword shows before the
// object is opened or deleted, the wrong entries it counts and reports, the
// password page of the settings notebook that switches the protection and
// changes the password, and the magnetic card in place of typed text. The
// dialogs are driven as a person drives them (keys and clicks through the PM
// test driver, cards through the card reader's pipe); what they change is
// read back from the user record, the object store, the EA copy that the
// login program reads, the history and the trace channel.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "Chiffre.h"
#include "korvid_fixture.h"
#include "kvtest/pmwindows.h"
#include "os2/pmstddlg.h"
#include "printf_viewer.h"

namespace {

using kvtest::Children;
using kvtest::ClassOf;

using namespace korvidtest;

constexpr const char* kHelpLibrary = "Korvid.HLP";
// Written in UTF-8, while the history and the window texts come in code page 850. They have to go
// through Utf8 before they are searched or compared, or the ß would not match.
constexpr const char* kWrongEvent = "Falsches Paßwort";
// Cards: "12b" and "99" (the card's bytes behind the two leading ones).
constexpr const char* kCard12b = "00 00 31 32 3B";
// The low half of each byte is the character that arrives: 39 gives "9", and 3B in the card above
// gives "b".
constexpr const char* kCard99 = "00 00 39 39";

std::string Utf8(const std::string& cp850) { return kv::Cp850ToUtf8(cp850); }

// ChiffreSZ works in place on a zero-terminated buffer, so the text is taken by value and the
// caller's plain text stays as it was.
std::string Scrambled(std::string text) {
    ChiffreSZ(text.data());
    return text;
}

// Scrambles first and then makes the stored form, the same order that Verifies uses; a plain text
// handed straight to PwdStoreForm would not match later. EXPECT is used because a function that
// returns a value cannot use ASSERT: after a failure the test goes on, but is marked as failed.
std::string StoredForm(const std::string& plain) {
    CHAR sz[CCHPASSWORD] = "";
    EXPECT_TRUE(PwdStoreForm(Scrambled(plain).c_str(), sz, sizeof sz));
    return sz;
}

// The typed side is scrambled as in StoredForm, and the match is left to PwdVerify, because the
// stored side may be a hash that cannot be compared as a string.
bool Verifies(const std::string& plain, const std::string& stored) {
    return PwdVerify(Scrambled(plain).c_str(), stored.c_str()) != 0;
}

// A text of more than 511 bytes is cut. The result is UTF-8, so its size() equals the number of
// characters only for ASCII texts, which is why the length tests type plain letters.
std::string TextOf(HWND hwnd) {
    char text[512] = "";
    WinQueryWindowText(hwnd, sizeof text, text);
    return Utf8(text);
}

std::string ItemText(HWND dlg, ULONG id) { return TextOf(WinWindowFromID(dlg, id)); }

USHORT FocusId() { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }

// ---- a probe for the cards a dialog takes ----
// The dialog's procedure is wrapped: after each WM_USER it handled, the
// text of gProbe.field is noted and a visible marker (kCardMarker + the
// number of the card) appears in the dialog, which the script waits for.

constexpr ULONG kCardMarker = 0x7700;

// Global because a window procedure is given no pointer of the test's own. There is one record, so
// only one dialog can be probed at a time: a second Probe would overwrite oldProc while the first
// dialog still needs it.
struct CardProbe {
    PFNWP oldProc = nullptr;
    ULONG field = 0;
    int cards = 0;
    std::vector<std::string> texts;
} gProbe;

// The dialog's own procedure runs first, so the field is read with the card already in it. The
// count goes up before the marker is made, so the first card gives window 0x7701 and the second
// 0x7702, and a script can wait for one particular card.
MRESULT EXPENTRY ProbeProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    MRESULT r = gProbe.oldProc(hwnd, msg, mp1, mp2);
    if (msg == WM_USER) {
        ++gProbe.cards;
        gProbe.texts.push_back(ItemText(hwnd, gProbe.field));
        // An empty static of one by one at the bottom of the dialog, so it hides no control. As a
        // child of the dialog it is destroyed together with it.
        WinCreateWindow(hwnd, WC_STATIC, "", WS_VISIBLE, 0, 0, 1, 1, hwnd, HWND_BOTTOM,
                        kCardMarker + static_cast<ULONG>(gProbe.cards), nullptr, nullptr);
    }
    return r;
}

// Has to run before the card is swiped, or the card is not counted. The record is cleared first,
// so that cards and texts of an earlier dialog do not count for this one.
void Probe(HWND dlg, ULONG field) {
    gProbe = CardProbe{};
    gProbe.field = field;
    gProbe.oldProc = WinSubclassWindow(dlg, ProbeProc);
}

// The driver's calls only queue steps. They are played while something runs the message loop: a
// modal call such as Check or _wpDelete, or RunScript in CloseSettings. So a test writes its
// answers first and makes the call afterwards; the other way round the dialog would wait without
// an answer.
class PasswordTest : public KorvidFixture {
public:
    explicit PasswordTest(Options options = {}) : KorvidFixture(options) {}

protected:
    void SetUp() override {
        KorvidFixture::SetUp();
        // An ASSERT that fails in the base class leaves only the base's SetUp. Without this line
        // the user would be created in a fixture that is half set up.
        if (HasFatalFailure()) return;
        user = NewUser("Anna");
        ASSERT_NE(user, nullptr);
        dir = PathOf(user);
        ASSERT_FALSE(dir.empty());
        // The live record of the object, not a copy: what a test writes here is what the object
        // works with next, and what the object changes can be read here at once.
        d = Data(user);
        ASSERT_NE(d, nullptr);
    }

    // The user's password, active or not.
    void SetPassword(const std::string& plain, bool active = true) {
        // Goes past the dialogs and puts the stored form straight into the record. Nothing is
        // written to the EAs by this function itself; tests that compare the EA copy call
        // _wpSaveImmediate afterwards.
        SetText(user, &d->szPassword, StoredForm(plain));
        // The stored form does not give the plain text back, so it is kept for OpenPage to type. A
        // change made through the password page does not update it; call SetPassword again before
        // the next OpenPage in that case.
        current = plain;
        if (active)
            d->ulFlag |= FL_PWDENABLE;
        else
            d->ulFlag &= ~static_cast<ULONG>(FL_PWDENABLE);
    }

    // Returns at once for a user without protection. Otherwise it stays in the query until the
    // queued script has answered it.
    BOOL Check() { return Call<BOOL>(user, "CheckPassword"); }

    // The query answered by typing text and pressing Enter; with fBox the
    // message box that follows (a wrong entry's, or the note of the wrong
    // entries before a right one) is answered too.
    BOOL Query(const std::string& typed, bool fBox) {
        driver.WaitWindow(DLG_PASSWORD).Type(typed).Key(VK_NEWLINE);
        // fBox has to agree with what the object will show. After a right password a box comes
        // only if wrong entries were counted before, so the same text may need true once and false
        // the next time.
        if (fBox) driver.AnswerMessageBox(MBID_ENTER);
        return Check();
    }

    // Counts over the whole history of the object, so a test with several cases has to compare
    // with the number it took before the case.
    std::size_t WrongEvents() const {
        std::size_t n = 0;
        for (const std::string& e : HistoryOf(dir))
            if (Utf8(e).find(kWrongEvent) != std::string::npos) ++n;
        return n;
    }

    // Moves the test clock on by the full delay instead of waiting, then runs the saves that have
    // fallen due. Without the step of the clock a change just made would not be due yet.
    void RunSaves() {
        kv::clock::Advance(kv::wps::kDeferredSaveMs);
        kv::wps::RunDeferredSaves(false);
    }
    ULONG StoredCount() {
        // A start value that no test expects. If the key is missing and v is left alone, the
        // result is neither the 3 nor the 0 a test looks for, so a save that never happened cannot
        // pass as a count of zero.
        ULONG v = 0xCCCCCCCC;
        kv::wps::RestoreLong(StoreOf(dir), "Korvid", KEY_WRONGCOUNT, v);
        return v;
    }

    // What the login program does with a typed text: scrambled and
    // verified against the EA copy of the password.
    bool LoginAccepts(const std::string& typed) const { return Verifies(typed, Ascii(dir, "KORVID.PASSWORD")); }

    // Whether the card reader's pipe has a reader: a write end opens only
    // while the reader is open.
    bool ReaderOpen() const {
        // For a named pipe, O_NONBLOCK makes a write-only open fail at once when nobody reads,
        // where it would otherwise block. A pipe that does not exist gives false as well.
        int fd = ::open(m.Host('C', "card.pipe").c_str(), O_WRONLY | O_NONBLOCK);
        // Closed again at once, so that the probe does not stay behind as a writer on the pipe.
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }

    // ---- the settings notebook ----

    // The settings of a protected user are opened after the query, which
    // is answered with the current password.
    HWND OpenPage() {
        // Queued before _wpViewObject, because the query runs inside that call. For an unprotected
        // user nothing may be queued: the step would wait for a query that does not come.
        if (d->ulFlag & FL_PWDENABLE) driver.WaitWindow(DLG_PASSWORD).Type(current).Key(VK_NEWLINE);
        frame = _wpViewObject(user, 0, OPEN_SETTINGS, 0);
        EXPECT_NE(frame, 0u);
        // Every failure here ends in 0, as this function cannot use ASSERT. Callers therefore
        // check the returned page before they use it.
        if (!frame) return 0;
        book = WinWindowFromID(frame, FID_CLIENT);
        if (HWND page = kvtest::TurnToDialogPage(book, DLG_PWDPAGE)) return page;
        ADD_FAILURE() << "no password page";
        return 0;
    }
    // The three fields typed into and "Speichern" pressed.
    void TypeAndSave(const std::string& old, const std::string& neu, const std::string& verify) {
        // Only queues the steps. The caller may add more, such as the answer to a message box or a
        // look at the fields, and CloseSettings plays them all.
        driver.TypeInto(ID_PWDPAGE_OLD, old).TypeInto(ID_PWDPAGE_NEW, neu).TypeInto(ID_PWDPAGE_VERIFY, verify)
            .Click(DID_OK);
    }
    void CloseSettings() {
        // Alt+F4 goes to the end of the queue, and RunScript then plays everything queued since
        // the page was opened. Checks placed in a Do step thus see the page before it closes; code
        // after CloseSettings sees what is left afterwards.
        driver.Key(VK_F4, KC_ALT);
        RunScript();
        EXPECT_FALSE(WinIsWindow(0, frame));
    }

    WPObject* user = nullptr;
    std::string dir;
    KorvidData* d = nullptr;
    std::string current;  // the password as typed
    // Set by OpenPage and used by CloseSettings to see that the window is gone, so the two belong
    // together in this order.
    HWND frame = 0;
    HWND book = 0;
};

// The same fixture with a card reader fitted. A test that needs the labels for typing belongs to
// PasswordTest, unless it makes the reader report that it is not ready.
class PasswordCardTest : public PasswordTest {
public:
    PasswordCardTest() : PasswordTest(Options{.cardReader = true}) {}

protected:
    void TearDown() override {
        // The environment belongs to the whole process and would carry over into the next test.
        // Done here and not in the test itself, so that it also happens when an ASSERT ends the
        // test early.
        unsetenv("KV_CARD_STATUS");
        PasswordTest::TearDown();
    }
};

// ---- the query ----

TEST_F(PasswordTest, ARightPasswordIsLetThroughWithoutAWord) {
    SetPassword("Geheim");
    // Taken before the query and compared as a whole afterwards, so that an entry of any kind
    // would be noticed, not just one for a wrong password.
    std::vector<std::string> history = HistoryOf(dir);
    driver.WaitWindow(DLG_PASSWORD)
        .Do([&] {
            const auto* title = driver.FindWindow(DLG_PASSWORD);
            // Inside a step, ASSERT leaves only the lambda. The script goes on and still answers
            // the query, so Check returns and the failure is reported.
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(Utf8(title->text), "Paßwort");
            const auto* plain = driver.FindWindow(ID_PWD_LABEL);
            const auto* card = driver.FindWindow(ID_PWD_LABEL_CARD);
            ASSERT_NE(plain, nullptr);
            ASSERT_NE(card, nullptr);
            EXPECT_TRUE(plain->visible) << "no card reader: the label for typing";
            EXPECT_FALSE(card->visible);
            EXPECT_EQ(FocusId(), ID_PWD_FIELD);
        })
        .Type("Geheim")
        .Do([&] { EXPECT_EQ(driver.Picture().find("Geheim"), std::string::npos) << "the field shows the password"; })
        .Key(VK_NEWLINE);
    EXPECT_TRUE(Check());
    EXPECT_EQ(d->ulWrongPwdCount, 0u);
    EXPECT_EQ(HistoryOf(dir), history);
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_TRUE(driver.Alarms().empty());
}

TEST_F(PasswordTest, TheQueryLetsThroughOnlyTheStoredPasswordAndCountsEachWrongOne) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: the default of a new user (CommonSetup)
        std::function<void(kv::pmtest::Driver&)> answer;
        bool right;
        // Separate from right, because a cancelled query is neither: Abbruch and Escape refuse the
        // user even with the right text in the field, but show no message, write no history and
        // leave the count alone.
        bool counted;
    };
    // The pointer is captured by value and used only when the case runs. It stays valid because
    // the callers pass string literals.
    auto typeAndEnter = [](const char* text) {
        return [text](kv::pmtest::Driver& dr) { dr.Type(text).Key(VK_NEWLINE); };
    };
    const Case cases[] = {
        {"right, Enter", "Geheim", typeAndEnter("Geheim"), true, false},
        {"right, Ok clicked", "Geheim", [](kv::pmtest::Driver& dr) { dr.Type("Geheim").Click(DID_OK); }, true, false},
        {"other case", "Geheim", typeAndEnter("geheim"), false, true},
        {"a prefix", "Geheim", typeAndEnter("Gehei"), false, true},
        {"longer", "Geheim", typeAndEnter("Geheim!"), false, true},
        {"nothing typed", "Geheim", typeAndEnter(""), false, true},
        {"default, nothing typed", nullptr, typeAndEnter(""), true, false},
        {"default, a text typed", nullptr, typeAndEnter("x"), false, true},
        {"Abbruch", "Geheim", [](kv::pmtest::Driver& dr) { dr.Type("Geheim").Click(DID_CANCEL); }, false, false},
        {"Escape", "Geheim", [](kv::pmtest::Driver& dr) { dr.Type("Geheim").Key(VK_ESC); }, false, false},
    };
    // Copied before the loop, since the first SetPassword replaces the record's text and the
    // default could not be had back for the later cases.
    std::string defaultStored = d->szPassword;
    EXPECT_TRUE(Verifies("", defaultStored)) << "a new user's password is the empty default";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored) {
            SetPassword(c.stored);
        } else {
            // Puts back the very text a new user was given. SetPassword("") would make a stored
            // form anew and so would not test that default.
            SetText(user, &d->szPassword, defaultStored);
            d->ulFlag |= FL_PWDENABLE;
        }
        // A count left over from the case before would make a right password show the note of
        // wrong entries, for which no answer is queued.
        d->ulWrongPwdCount = 0;
        // The driver's lists and the history grow over the whole test, so each case is judged by
        // what it adds: one of each for a counted entry, none otherwise.
        std::size_t events = WrongEvents(), boxes = driver.MessageBoxes().size(), alarms = driver.Alarms().size();
        driver.WaitWindow(DLG_PASSWORD);
        c.answer(driver);
        if (c.counted) driver.AnswerMessageBox(MBID_ENTER);
        EXPECT_EQ(Check() != 0, c.right);
        EXPECT_EQ(d->ulWrongPwdCount, c.counted ? 1u : 0u);
        EXPECT_EQ(WrongEvents(), events + (c.counted ? 1 : 0));
        auto shown = driver.MessageBoxes();
        ASSERT_EQ(shown.size(), boxes + (c.counted ? 1 : 0));
        if (c.counted) {
            EXPECT_EQ(Utf8(shown.back().text), "Falsches Paßwort!");
            EXPECT_EQ(shown.back().caption, "");
            EXPECT_EQ(shown.back().style, ULONG{MB_ERROR | MB_ENTER});
            EXPECT_EQ(shown.back().id, ULONG{ID_MESSAGEBOX});
            EXPECT_EQ(driver.Alarms().back(), ULONG{WA_WARNING});
        }
        EXPECT_EQ(driver.Alarms().size(), alarms + (c.counted ? 1 : 0));
    }
    // A record that lost its password buffer has no empty password: nobody
    // is let through.
    PSZ saved = d->szPassword;
    // The pointer is kept and put back below, because the buffer still belongs to the record and
    // the object goes on using it after this check.
    d->szPassword = nullptr;
    // The empty text fits the empty default, but must not fit a missing buffer. It is treated like
    // any wrong entry, so a message box is expected and answered.
    EXPECT_FALSE(Query("", true));
    d->szPassword = saved;
}

TEST_F(PasswordTest, ThreeWrongQueriesAreReportedAtTheNextRightOneAndTheCountIsKept) {
    SetPassword("Geheim");
    for (ULONG n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(Query("falsch", true));
        EXPECT_EQ(d->ulWrongPwdCount, n);
    }
    EXPECT_EQ(WrongEvents(), 3u);
    // The count is saved with the object (a deferred save), not in the EAs.
    RunSaves();
    // Read from the object store, not from the record, to show that the number would outlast the
    // object in memory.
    EXPECT_EQ(StoredCount(), 3u);

    std::size_t boxes = driver.MessageBoxes().size();
    EXPECT_TRUE(Query("Geheim", true));  // the note is answered like a wrong entry's message
    auto shown = driver.MessageBoxes();
    ASSERT_EQ(shown.size(), boxes + 1);
    EXPECT_EQ(Utf8(shown.back().text), "3 fehlerhafte Paßworteingabe(n)!");
    EXPECT_EQ(Utf8(shown.back().caption), "Hinweis!");
    EXPECT_EQ(shown.back().style, ULONG{MB_INFORMATION | MB_ENTER});
    EXPECT_EQ(shown.back().id, ULONG{ID_MESSAGEBOX});
    EXPECT_EQ(driver.Alarms().back(), ULONG{WA_NOTE});
    // The note clears the count: 3 before the right entry, 0 after it. The save below has to carry
    // the 0 to the store, or the same three entries would be reported again after a restart.
    EXPECT_EQ(d->ulWrongPwdCount, 0u);
    EXPECT_EQ(WrongEvents(), 3u) << "a right password writes no history";
    RunSaves();
    EXPECT_EQ(StoredCount(), 0u);

    // Reported once: the next right password says nothing.
    EXPECT_TRUE(Query("Geheim", false));
    EXPECT_EQ(driver.MessageBoxes().size(), boxes + 1);
}

TEST_F(PasswordTest, AUserWithoutProtectionIsNotAsked) {
    for (const char* stored : {"Geheim", ""}) {
        SCOPED_TRACE(stored);
        // No step is queued in this test: CheckPassword has to return without a window for a
        // stored text as well as for an empty one.
        SetPassword(stored, false);
        d->ulWrongPwdCount = 2;  // nothing to report without a query
        EXPECT_TRUE(Check());
        EXPECT_EQ(d->ulWrongPwdCount, 2u);
    }
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_EQ(WrongEvents(), 0u);
}

TEST_F(PasswordTest, TheQuerysFieldHoldsWhatAPasswordBufferHoldsAndItsHelpIsPanel30) {
    // With CCHPASSWORD at 128 the password has 127 characters. The script types 138; the field
    // keeps the first 127, which leaves room for the closing zero, and so the query still matches.
    SetPassword(std::string(CCHPASSWORD - 1, 'p'));
    driver.WaitWindow(DLG_PASSWORD)
        .Type(std::string(CCHPASSWORD + 10, 'p'))
        .Do([&] {
            HWND field = WinQueryFocus(HWND_DESKTOP);
            EXPECT_EQ(WinQueryWindowTextLength(field), static_cast<LONG>(CCHPASSWORD - 1));
        })
        .Click(DID_HELP_BUTTON)
        .Key(VK_ESC)
        .WaitWindow(DLG_PASSWORD)
        .Do([&] { EXPECT_EQ(FocusId(), ID_PWD_FIELD) << "the help window gave the focus back"; })
        .Key(VK_NEWLINE);
    EXPECT_TRUE(Check()) << "the 127 characters kept are the password";
    auto requests = driver.HelpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].library, kHelpLibrary);
    EXPECT_EQ(requests[0].panel, ULONG{HLP_PASSWORD});
    EXPECT_EQ(requests[0].what, "panel");
}

// The query is used where the object is deleted too: a wrong password keeps it.
TEST_F(PasswordTest, AWrongPasswordRefusesTheDeletion) {
    SetPassword("Geheim");
    // The script follows the order of the deletion: the runtime asks for confirmation first, then
    // the object asks for its password, then the message about the wrong entry appears.
    driver.AnswerMessageBox(MBID_OK)  // the runtime's confirmation
        .WaitWindow(DLG_PASSWORD)
        .Type("falsch")
        .Key(VK_NEWLINE)
        .AnswerMessageBox(MBID_ENTER);
    EXPECT_EQ(_wpDelete(user, 0), ULONG{NO_DELETE});
    EXPECT_TRUE(HostExists(dir));
    EXPECT_EQ(d->ulWrongPwdCount, 1u);
}

// ---- the resources ----

TEST_F(PasswordTest, TheDialogsFitAndEachPairOfLabelsStandsInOnePlace) {
    struct Case {
        USHORT dialog;
        LONG maxCx, maxCy;  // the screen, or a page of the notebook
        // The label for the card comes first and the one for typing second. The order matters,
        // because the loop below expects the first of each pair to be hidden.
        std::vector<std::pair<ULONG, ULONG>> pairs;
        std::vector<ULONG> unreadable;
    };
    const Case cases[] = {
        {DLG_PASSWORD, 80, 25, {{ID_PWD_LABEL_CARD, ID_PWD_LABEL}}, {ID_PWD_FIELD}},
        {DLG_PWDPAGE,
         62,
         19,
         {{ID_PWDPAGE_OLD_CARD, ID_PWDPAGE_OLD_LABEL}, {ID_PWDPAGE_NEW_CARD, ID_PWDPAGE_NEW_LABEL}},
         {ID_PWDPAGE_OLD, ID_PWDPAGE_NEW, ID_PWDPAGE_VERIFY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        // Loaded without a dialog procedure, so the checks see the bare resource, before any code
        // has asked for a reader and chosen between the labels.
        HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, Module(), c.dialog, nullptr);
        ASSERT_NE(dlg, 0u);
        SWP frameSwp{};
        WinQueryWindowPos(dlg, &frameSwp);
        EXPECT_LE(frameSwp.cx, c.maxCx);
        EXPECT_LE(frameSwp.cy, c.maxCy);
        EXPECT_GE(frameSwp.x, 0);
        EXPECT_GE(frameSwp.y, 0);
        EXPECT_LE(frameSwp.x + frameSwp.cx, 80);
        EXPECT_LE(frameSwp.y + frameSwp.cy, 25);
        auto posOf = [&](ULONG id) {
            SWP swp{};
            WinQueryWindowPos(WinWindowFromID(dlg, id), &swp);
            return swp;
        };
        for (const auto& [card, plain] : c.pairs) {
            SWP a = posOf(card), b = posOf(plain);
            // Only one label of a pair is shown at a time, so both have to start at the same
            // point; otherwise the text would jump depending on whether a reader is there.
            EXPECT_TRUE(a.x == b.x && a.y == b.y) << card << " and " << plain << " stand apart";
            EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(dlg, card))) << "shown before a reader was asked";
        }
        for (ULONG id : c.unreadable)
            EXPECT_TRUE(WinQueryWindowULong(WinWindowFromID(dlg, id), QWL_STYLE) & ES_UNREADABLE) << id;
        EXPECT_TRUE(WinQueryWindowULong(WinWindowFromID(dlg, DID_HELP_BUTTON), QWL_STYLE) & BS_HELP);
        EXPECT_TRUE(WinQueryWindowULong(WinWindowFromID(dlg, DID_OK), QWL_STYLE) & BS_DEFAULT);
        // No control lies on another but the labels of a pair; a group box
        // holds its controls and is left out.
        struct Box {
            USHORT id;
            SWP swp;
        };
        std::vector<Box> controls;
        for (HWND h : Children(dlg)) {
            Box b{WinQueryWindowUShort(h, QWS_ID), {}};
            WinQueryWindowPos(h, &b.swp);
            EXPECT_GE(b.swp.x, 0) << b.id;
            EXPECT_GE(b.swp.y, 0) << b.id;
            EXPECT_LE(b.swp.x + b.swp.cx, frameSwp.cx) << b.id;
            EXPECT_LE(b.swp.y + b.swp.cy, frameSwp.cy) << b.id;
            // The low five bits of the style hold the kind of a static control. In other classes
            // the same bits mean something else, hence the check of the class too. The limits
            // above are tested before this line, so a group box still has to lie inside the
            // dialog.
            if ((WinQueryWindowULong(h, QWL_STYLE) & 0x1F) == SS_GROUPBOX && ClassOf(h) == "#5") continue;
            if (ClassOf(h) == "#34" || ClassOf(h) == "#1") continue;  // the frame's own title and system menu
            controls.push_back(b);
        }
        // The controls come in the order of the window list, so a pair has to be recognised
        // whichever of its labels is met first.
        auto paired = [&](USHORT a, USHORT b) {
            for (const auto& [x, y] : c.pairs)
                if ((a == x && b == y) || (a == y && b == x)) return true;
            return false;
        };
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                const SWP& a = controls[i].swp;
                const SWP& b = controls[j].swp;
                // The far edge is not part of a control: one at x 2 with a width of 10 covers
                // columns 2 to 11, and a neighbour may start at 12. It is enough to be apart in
                // one direction.
                bool apart = a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
                if (!paired(controls[i].id, controls[j].id)) {
                    EXPECT_TRUE(apart) << controls[i].id << " and " << controls[j].id << " overlap";
                }
            }
        WinDestroyWindow(dlg);
    }
}

// ---- the password page ----

TEST_F(PasswordTest, TheCheckBoxSwitchesTheProtectionAtOnceAndItIsSavedWithoutSpeichern) {
    SetPassword("Geheim", false);
    // Saved first, so that the EAs show the state of the inactive password and not what was
    // written when the user was created.
    _wpSaveImmediate(user);
    std::string stored = d->szPassword;
    ASSERT_EQ(Ascii(dir, "KORVID.PASSWORD"), "") << "an inactive password is not in the EAs";
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    EXPECT_EQ(WinQueryButtonCheckstate(page, ID_PWDPAGE_ENABLE), 0u);
    for (bool on : {true, false, true}) {
        // on is captured by value, because the steps are played by CloseSettings, long after the
        // loop variable is gone. The three clicks start from an empty box and so give on, off, on.
        driver.Click(ID_PWDPAGE_ENABLE).Do([&, on] {
            SCOPED_TRACE(on);
            EXPECT_EQ((d->ulFlag & FL_PWDENABLE) != 0, on);
            // Run inside the step, while the notebook is still open: the switch has to reach the
            // EAs without "Speichern" and without closing the window.
            RunSaves();
            EXPECT_EQ((FlagsEa(dir) & FL_PWDENABLE) != 0, on);
            EXPECT_EQ(LoginAccepts("Geheim"), on) << "the login program sees the password only while it is active";
        });
    }
    CloseSettings();
    EXPECT_TRUE(d->ulFlag & FL_PWDENABLE);
    EXPECT_EQ(std::string(d->szPassword), stored) << "the check box changes no password";
    // Shown again as it was left, and the object now asks.
    page = OpenPage();
    EXPECT_EQ(WinQueryButtonCheckstate(page, ID_PWDPAGE_ENABLE), 1u);
    CloseSettings();
    EXPECT_TRUE(Query("Geheim", false));
}

TEST_F(PasswordTest, SpeichernChangesThePasswordOnlyForTheRightOldOneAndAnEqualRepetition) {
    struct Case {
        const char* what;
        const char* old;
        const char* neu;
        const char* verify;
        const char* message;  // nullptr: changed
        ULONG style;
    };
    // The last case breaks both rules at once. Its message names the old password, which shows
    // that the old one is checked before the repetition.
    const Case cases[] = {
        {"wrong old password", "geheim", "Neu1", "Neu1", "Altes Paßwort falsch!", MB_ERROR | MB_ENTER},
        {"no old password", "", "Neu1", "Neu1", "Altes Paßwort falsch!", MB_ERROR | MB_ENTER},
        {"repetition differs", "Geheim", "Neu1", "Neu2", "Überprüfung negativ!", MB_WARNING | MB_ENTER},
        {"repetition missing", "Geheim", "Neu1", "", "Überprüfung negativ!", MB_WARNING | MB_ENTER},
        {"wrong old, repetition differs", "x", "Neu1", "Neu2", "Altes Paßwort falsch!", MB_ERROR | MB_ENTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, so that a case that did change the password by mistake does not
        // spoil the ones after it.
        SetPassword("Geheim");
        _wpSaveImmediate(user);
        std::string stored = d->szPassword;
        std::string ea = Ascii(dir, "KORVID.PASSWORD");
        std::size_t boxes = driver.MessageBoxes().size();
        HWND page = OpenPage();
        ASSERT_NE(page, 0u);
        TypeAndSave(c.old, c.neu, c.verify);
        // Capturing by reference is fine here, since CloseSettings plays the step in the same
        // round, while page and c still exist.
        driver.AnswerMessageBox(MBID_ENTER).Do([&] {
            // Nothing changes: not the password, not the fields.
            EXPECT_EQ(ItemText(page, ID_PWDPAGE_OLD), c.old);
            EXPECT_EQ(ItemText(page, ID_PWDPAGE_NEW), c.neu);
            EXPECT_EQ(ItemText(page, ID_PWDPAGE_VERIFY), c.verify);
        });
        CloseSettings();
        auto shown = driver.MessageBoxes();
        ASSERT_EQ(shown.size(), boxes + 1);
        EXPECT_EQ(Utf8(shown.back().text), c.message);
        EXPECT_EQ(shown.back().caption, "");
        EXPECT_EQ(shown.back().style, c.style);
        EXPECT_EQ(driver.Alarms().back(), ULONG{WA_WARNING});
        EXPECT_EQ(std::string(d->szPassword), stored);
        // Saved once more before the EA is compared, so that a change still waiting for a deferred
        // save would come to light.
        _wpSaveImmediate(user);
        EXPECT_EQ(Ascii(dir, "KORVID.PASSWORD"), ea);
        EXPECT_TRUE(LoginAccepts("Geheim"));
    }
}

TEST_F(PasswordTest, ANewPasswordIsStoredAtOnceAndTakenByTheQueryAndTheLogin) {
    struct Case {
        const char* what;
        const char* neu;
        bool active;
    };
    const Case cases[] = {
        {"active protection", "Neu1", true},
        {"inactive protection", "Neu2", false},
        {"an empty password", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPassword("Geheim", c.active);
        _wpSaveImmediate(user);
        HWND page = OpenPage();
        ASSERT_NE(page, 0u);
        // Set only after OpenPage, since the right password typed there would report the two
        // entries and clear them. The value has to survive the change: "Speichern" does not touch
        // the count.
        d->ulWrongPwdCount = 2;  // after the query, which would report it
        std::size_t boxes = driver.MessageBoxes().size();
        std::size_t alarms = driver.Alarms().size();
        TypeAndSave("Geheim", c.neu, c.neu);
        driver.Do([&] {
            // Stored and saved before the notebook closes.
            EXPECT_TRUE(Verifies(c.neu, d->szPassword));
            EXPECT_FALSE(Verifies("Geheim", d->szPassword));
            // An empty password is the exception to hashing: it is stored as the empty string, the
            // same form that the query accepts when nothing is typed.
            if (*c.neu) {
                EXPECT_TRUE(PwdIsHashed(d->szPassword)) << "stored as its hash";
                EXPECT_NE(std::string(d->szPassword), Scrambled(c.neu));
            } else {
                EXPECT_STREQ(d->szPassword, "") << "an empty password stays empty";
            }
            std::string ea = Ascii(dir, "KORVID.PASSWORD");
            if (c.active) {
                EXPECT_TRUE(LoginAccepts(c.neu));
                EXPECT_FALSE(LoginAccepts("Geheim"));
            } else {
                EXPECT_EQ(ea, "");
            }
            for (ULONG id : {ID_PWDPAGE_OLD, ID_PWDPAGE_NEW, ID_PWDPAGE_VERIFY})
                EXPECT_EQ(ItemText(page, id), "") << id;
        });
        CloseSettings();
        EXPECT_EQ(driver.MessageBoxes().size(), boxes);
        // One alarm and no message box: the note sound is the only sign of success, apart from the
        // emptied fields.
        ASSERT_EQ(driver.Alarms().size(), alarms + 1);
        EXPECT_EQ(driver.Alarms().back(), ULONG{WA_NOTE});
        EXPECT_EQ((d->ulFlag & FL_PWDENABLE) != 0, c.active) << "Speichern leaves the protection as it is";
        EXPECT_EQ(d->ulWrongPwdCount, 2u);
        // Back to zero, so that the wrong query below makes it exactly 1 and the right one after
        // it has that single entry to report.
        d->ulWrongPwdCount = 0;
        // Without protection no query appears, and the steps that Query puts in the queue would
        // find no window.
        if (c.active) {
            EXPECT_FALSE(Query("Geheim", true));
            EXPECT_TRUE(Query(c.neu, true));  // with the note of the wrong entry
        }
    }
}

TEST_F(PasswordTest, ThePageShowsTheLabelsForTypingItsFieldsHoldAPasswordAndItsHelpIsPanel40) {
    SetPassword("Geheim");
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    EXPECT_EQ(WinQueryButtonCheckstate(page, ID_PWDPAGE_ENABLE), 1u);
    for (ULONG id : {ID_PWDPAGE_OLD_LABEL, ID_PWDPAGE_NEW_LABEL})
        EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(page, id))) << id;
    for (ULONG id : {ID_PWDPAGE_OLD_CARD, ID_PWDPAGE_NEW_CARD})
        EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(page, id))) << id;
    // 131 characters are typed and 127 kept, the same limit as in the query. Nothing is saved, so
    // the password stays "Geheim".
    driver.TypeInto(ID_PWDPAGE_NEW, std::string(CCHPASSWORD + 3, 'n'))
        .Do([&] { EXPECT_EQ(ItemText(page, ID_PWDPAGE_NEW).size(), std::size_t{CCHPASSWORD - 1}); })
        .Click(DID_HELP_BUTTON)
        .Key(VK_ESC);
    CloseSettings();
    auto requests = driver.HelpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].library, kHelpLibrary);
    EXPECT_EQ(requests[0].panel, ULONG{HLP_PWDPAGE});
}

// ---- the card reader ----

TEST_F(PasswordCardTest, ACardSwipedInTheQueryIsCheckedAtOnce) {
    struct Case {
        const char* card;
        bool right;
    };
    // The password is the text that the card yields, not its bytes: a card goes through the same
    // check as typed text.
    SetPassword("12b");
    for (const Case& c : {Case{kCard12b, true}, Case{kCard99, false}}) {
        SCOPED_TRACE(c.card);
        d->ulWrongPwdCount = 0;
        // The probe can only be set once the dialog exists, hence in a step, and it has to come
        // before Swipe. No Enter is queued: the card alone has to finish the query, or Check would
        // not return.
        driver.WaitWindow(DLG_PASSWORD).Do([&] {
            EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(WinQueryActiveWindow(HWND_DESKTOP), ID_PWD_LABEL_CARD)));
            EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(WinQueryActiveWindow(HWND_DESKTOP), ID_PWD_LABEL)));
            EXPECT_EQ(FocusId(), ID_PWD_FIELD);
            Probe(WinQueryActiveWindow(HWND_DESKTOP), ID_PWD_FIELD);
            Swipe(c.card);
        });
        if (!c.right) driver.AnswerMessageBox(MBID_ENTER);
        EXPECT_EQ(Check() != 0, c.right);
        EXPECT_EQ(gProbe.cards, 1);
        EXPECT_EQ(gProbe.texts, std::vector<std::string>{c.right ? "12b" : "99"}) << "the field got the card";
        EXPECT_EQ(d->ulWrongPwdCount, c.right ? 0u : 1u);
        // Once the dialog is gone nobody may hold the reading end, so that the next dialog can
        // open the reader afresh; the second round of this loop relies on that.
        EXPECT_FALSE(ReaderOpen()) << "the reader stays open after the query";
    }
}

TEST_F(PasswordCardTest, AReaderThatIsNotReadyLeavesOnlyTyping) {
    // Set before Check, because the dialog asks for the reader while it opens. TearDown removes
    // the variable again.
    setenv("KV_CARD_STATUS", "0", 1);
    SetPassword("Geheim");
    driver.WaitWindow(DLG_PASSWORD)
        .Do([&] {
            HWND dlg = WinQueryActiveWindow(HWND_DESKTOP);
            EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(dlg, ID_PWD_LABEL_CARD)));
            EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(dlg, ID_PWD_LABEL)));
            EXPECT_FALSE(ReaderOpen());
        })
        .Type("Geheim")
        .Key(VK_NEWLINE);
    EXPECT_TRUE(Check());
}

TEST_F(PasswordCardTest, CardsOnThePageFillTheFieldWithTheFocusAndMoveOn) {
    SetPassword("12b");
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    for (ULONG id : {ID_PWDPAGE_OLD_CARD, ID_PWDPAGE_NEW_CARD})
        EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(page, id))) << id;
    for (ULONG id : {ID_PWDPAGE_OLD_LABEL, ID_PWDPAGE_NEW_LABEL})
        EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(page, id))) << id;
    // Only the markers are of use here; the text of each field is read directly in the steps,
    // because the target changes from card to card.
    Probe(page, ID_PWDPAGE_OLD);
    // The old password by card, then the new one and its repetition.
    const struct {
        const char* card;
        ULONG field;
        ULONG next;
    } steps[] = {
        {kCard12b, ID_PWDPAGE_OLD, ID_PWDPAGE_NEW},
        {kCard99, ID_PWDPAGE_NEW, ID_PWDPAGE_VERIFY},
        {kCard99, ID_PWDPAGE_VERIFY, ID_PWDPAGE_ENABLE},
    };
    // A card goes to the field that has the focus, so the focus is put on the old password first.
    // After that each card has to move it on by itself.
    driver.Click(ID_PWDPAGE_OLD);
    int n = 0;
    for (const auto& s : steps) {
        ++n;
        // The card comes through a pipe and not as a key, so the step after Swipe could run too
        // early. Waiting for the marker of card n makes sure the dialog has handled it. s is
        // captured by value because the steps are played after the loop.
        driver.Do([&, s] { Swipe(s.card); }).WaitWindow(kCardMarker + static_cast<ULONG>(n)).Do([&, s] {
            SCOPED_TRACE(s.field);
            // Compares the pointers, not the texts. That works because the table holds the
            // constant kCard12b itself.
            EXPECT_EQ(ItemText(page, s.field), s.card == kCard12b ? "12b" : "99");
            EXPECT_EQ(FocusId(), s.next);
        });
    }
    driver.Click(DID_OK).Do([&] { EXPECT_TRUE(Verifies("99", d->szPassword)); });
    CloseSettings();
    EXPECT_FALSE(ReaderOpen()) << "the reader stays open after the notebook";
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_TRUE(LoginAccepts("99"));
    // The new card opens the user.
    driver.WaitWindow(DLG_PASSWORD).Do([&] { Swipe(kCard99); });
    EXPECT_TRUE(Check());
}

// ---- the trace ----

// The trace names the dialogs' events and never a password: typed, read,
// scrambled or stored.
void ExpectNoSecret(const std::string& trace, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        EXPECT_EQ(trace.find(s), std::string::npos) << s;
        EXPECT_EQ(trace.find(Scrambled(s)), std::string::npos) << "scrambled " << s;
    }
    EXPECT_EQ(trace.find("$y$"), std::string::npos) << "a stored form is on the trace";
}

// Neither the order nor the number of the lines is checked, and other lines may stand between
// them. The line break at the end of an expected text matters: without it "WM_COMMAND: 1" would
// also be found in "WM_COMMAND: 12".
void ExpectLines(const std::string& trace, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        EXPECT_NE(trace.find(line), std::string::npos) << line << " is missing:\n" << trace;
}

TEST_F(PasswordTest, NoTraceLineCarriesATypedPassword) {
    // Has to exist before the first query, so that the trace of all the dialogs below is
    // collected; TakeText fetches it after the last one has closed.
    printftest::Viewer viewer;
    SetPassword("Geheim7");
    EXPECT_FALSE(Query("Falsch9", true));
    EXPECT_TRUE(Query("Geheim7", true));  // with the note of the wrong one
    // A wrong old password, then the right change in a notebook opened anew.
    ASSERT_NE(OpenPage(), 0u);
    TypeAndSave("Falsch9", "Neues42", "Neues42");
    driver.AnswerMessageBox(MBID_ENTER);
    CloseSettings();
    // The first notebook refused the change, so the password that SetPassword noted is still the
    // right one for the query in OpenPage.
    ASSERT_NE(OpenPage(), 0u);
    TypeAndSave("Geheim7", "Neues42", "Neues42");
    CloseSettings();
    EXPECT_TRUE(Verifies("Neues42", d->szPassword));

    std::string trace = viewer.TakeText();
    // These lines show that the dialogs did write to the trace. Without them the search for
    // secrets would also succeed on an empty text.
    ExpectLines(trace, {"Korvid| PwdDlgProc => WM_INITDLG\n", "Korvid| PwdDlgProc => WM_ACTIVATE: 1\n",
                        "Korvid| PwdDlgProc => EN_SETFOCUS: 410\n", "Korvid| PwdDlgProc => WM_COMMAND: 1\n",
                        "Korvid| PwdDlgProc => wrong password\n", "Korvid| PwdNewDlgProc => WM_INITDLG\n",
                        "Korvid| PwdNewDlgProc => EN_SETFOCUS: 421\n", "Korvid| PwdNewDlgProc => WM_COMMAND: 1\n",
                        "Korvid| PwdNewDlgProc => old password wrong\n",
                        "Korvid| PwdNewDlgProc => password changed\n"});
    ExpectNoSecret(trace, {"Geheim7", "Falsch9", "Neues42"});
}

TEST_F(PasswordCardTest, NoTraceLineCarriesTheTextOfACard) {
    printftest::Viewer viewer;
    SetPassword("12b");
    driver.WaitWindow(DLG_PASSWORD).Do([&] { Swipe(kCard12b); });
    EXPECT_TRUE(Check());
    std::string trace = viewer.TakeText();
    // Shows that the card really took its way through the reader's thread and the dialog's
    // WM_USER, so the check below looks at a trace in which the text could have appeared.
    ExpectLines(trace, {"Korvid| PwdDlgProc => WM_USER\n", "MagSupp| thMagRead\n"});
    ExpectNoSecret(trace, {"12b"});
}

}  // namespace
