// List boxes and combination boxes: the items and their messages on a list
// box of its own, then both controls in dialogs as a person uses them with
// keys and clicks, and what they look like on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#define INCL_WIN
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/pmtest.h"
#include "listbox.h"
#include "os2.h"
#include "pm/pm.h"

// Where os2/pmwin.h does not have them yet.
#ifndef LSS_SUBSTRING
#define LSS_SUBSTRING 0x0001
#endif
#ifndef LSS_PREFIX
#define LSS_PREFIX 0x0002
#endif
#ifndef LSS_CASESENSITIVE
#define LSS_CASESENSITIVE 0x0004
#endif
#ifndef CBID_LIST
// The list part of a combination box is a window with this id; DroppedList() and the simple box
// test find it that way.
#define CBID_LIST 0x029A
#endif

namespace {

using namespace kv::literals;
using Note = std::pair<USHORT, USHORT>;  // control id, notification code

// Shared by RecorderProc and ListsProc, which append in the order the notifications arrive. It
// outlives a single test, so each fixture's SetUp empties it, and ListsProc empties it again once
// its controls are filled.
std::vector<Note> notes;

// Stands in for an owner: WM_CONTROL carries the control id in the low half of mp1 and the
// notification code in the high half, and both are kept as one Note. Other messages get the
// default handling.
MRESULT EXPENTRY RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CONTROL) {
        notes.emplace_back(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// SHORT1FROMMR yields an unsigned 16-bit value, so without the cast a returned LIT_NONE of -1
// would read as 65535 and match no LIT_ constant.
SHORT Short(MRESULT r) { return static_cast<SHORT>(SHORT1FROMMR(r)); }

// The size passed along counts the terminating zero, so up to 63 characters come back. An index
// with no item gives an empty string, not an error.
std::string ItemText(HWND list, SHORT index) {
    char text[64];
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof text), text);
    return text;
}

// Reads the box back through its own messages, so order and text are compared as the control holds
// them. An empty box gives an empty vector.
std::vector<std::string> Items(HWND list) {
    std::vector<std::string> out;
    SHORT n = Short(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (SHORT i = 0; i < n; ++i) out.push_back(ItemText(list, i));
    return out;
}

// Returns the index the item got, or LIT_ERROR. `where` is an index or one of LIT_END,
// LIT_SORTASCENDING and LIT_SORTDESCENDING. The cast is there because a message parameter is a
// non-const pointer; a null text is passed on as it is.
SHORT Insert(HWND list, SHORT where, const char* text) {
    return Short(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(where), const_cast<char*>(text)));
}

// LIT_FIRST asks for the first selected item from the top; the result is LIT_NONE when nothing is
// selected.
SHORT Selection(HWND list) { return Short(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)); }

// Tells whether the box accepted the request, which is not the same as a change: selecting the
// selected item again also gives true. With `select` false the item is deselected.
bool SelectItem(HWND list, SHORT index, bool select = true) {
    return WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(index), MPFROMSHORT(select ? TRUE : FALSE)) != nullptr;
}

int Count(const std::vector<Note>& v, Note n) { return static_cast<int>(std::count(v.begin(), v.end(), n)); }

// ---- a list box of its own ----------------------------------------------------------------

constexpr USHORT kListId = 7;

// A list box of 20 by 6 cells (4 item rows inside its box line) whose
// owner records what it is told.
class ListBoxTest : public ::testing::Test {
protected:
    // The queue must exist before any window is created, and the owner before the list that names
    // it. The owner sits under HWND_OBJECT, so it takes messages without being shown. A failed
    // ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        notes.clear();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, "Recorder", RecorderProc, 0, 0));
        owner = WinCreateWindow(HWND_OBJECT, "Recorder", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
        list = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", 0, 0, 0, 20, 6, owner, HWND_TOP, kListId, nullptr,
                               nullptr);
        ASSERT_NE(list, 0u);
    }
    // Undoes SetUp backwards: the list goes before the owner it reports to, and the queue last,
    // because both windows belong to it.
    void TearDown() override {
        WinDestroyWindow(list);
        WinDestroyWindow(owner);
        WinDestroyMsgQueue(hmq);
    }
    // Appends at the end, so the position of a text in the braces is its index in the box as long
    // as the box was empty.
    void Fill(std::initializer_list<const char*> texts) {
        for (const char* t : texts) Insert(list, LIT_END, t);
    }
    kv::pmtest::Driver driver;  // a headless console, and no reader of the terminal
    HAB hab = 0;
    HMQ hmq = 0;
    HWND owner = 0;
    HWND list = 0;
};

// One sort order with what five insertions should give. `indexes` is the position at the moment of
// each insertion; later items may push it further down.
struct InsertCase {
    const char* name;
    SHORT where;
    std::vector<SHORT> indexes;  // what each LM_INSERTITEM returned
    std::vector<std::string> order;
};

// GoogleTest finds this by argument lookup and prints the name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class ListBoxInsertTest : public ListBoxTest, public ::testing::WithParamInterface<InsertCase> {};

// In any case, and each equal item after those already there.
TEST_P(ListBoxInsertTest, KeepsTheOrderItIsAskedFor) {
    // The five texts contain two pairs that differ only in case, so both the comparison and the
    // placing of equals show in the result.
    std::vector<SHORT> indexes;
    for (const char* t : {"Rot", "gelb", "Blau", "Gelb", "rot"}) indexes.push_back(Insert(list, GetParam().where, t));
    EXPECT_EQ(indexes, GetParam().indexes);
    EXPECT_EQ(Items(list), GetParam().order);
}

// Ascending, step by step: Rot goes to 0, gelb before it to 0, Blau before both to 0, Gelb behind
// its equal gelb to 2, rot behind Rot to 4. Descending, Gelb still goes behind gelb (2) and rot
// behind Rot (1): equals keep their order of arrival in both directions.
INSTANTIATE_TEST_SUITE_P(
    Orders, ListBoxInsertTest,
    ::testing::Values(InsertCase{"AtTheEnd", LIT_END, {0, 1, 2, 3, 4}, {"Rot", "gelb", "Blau", "Gelb", "rot"}},
                      InsertCase{"Ascending", LIT_SORTASCENDING, {0, 0, 0, 2, 4}, {"Blau", "gelb", "Gelb", "Rot", "rot"}},
                      InsertCase{"Descending", LIT_SORTDESCENDING, {0, 1, 2, 2, 1}, {"Rot", "rot", "gelb", "Gelb", "Blau"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An index past the end is taken as the end, but a negative number that is no LIT_ position is
// refused, as is a null text. The final list shows that the refused calls added nothing.
TEST_F(ListBoxTest, InsertsAtAnIndexAndRefusesWhatIsNoItem) {
    Fill({"a", "c"});
    EXPECT_EQ(Insert(list, 1, "b"), 1);
    EXPECT_EQ(Insert(list, 0, "0"), 0);
    EXPECT_EQ(Insert(list, 99, "z"), 4);  // behind the last: at the end
    EXPECT_EQ(Insert(list, -7, "x"), LIT_ERROR);
    EXPECT_EQ(Insert(list, LIT_END, nullptr), LIT_ERROR);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"0", "a", "b", "c", "z"}));
}

// The selection belongs to the item, not the index: "c" moves from 2 to 3 when an item comes in
// front and back to 2 when that one goes. Deleting "c" itself leaves nothing selected; the
// selection does not pass to "d", which takes its place.
TEST_F(ListBoxTest, TheSelectionStaysOnItsItemWhileOthersComeAndGo) {
    Fill({"a", "b", "c", "d"});
    ASSERT_TRUE(SelectItem(list, 2));
    Insert(list, 0, "first");
    EXPECT_EQ(Selection(list), 3);
    EXPECT_EQ(Short(WinSendMsg(list, LM_DELETEITEM, MPFROMSHORT(0), nullptr)), 4);  // the items left
    EXPECT_EQ(Selection(list), 2);
    EXPECT_EQ(Short(WinSendMsg(list, LM_DELETEITEM, MPFROMSHORT(9), nullptr)), 4);  // no such item
    EXPECT_EQ(Short(WinSendMsg(list, LM_DELETEITEM, MPFROMSHORT(2), nullptr)), 3);
    EXPECT_EQ(Selection(list), LIT_NONE);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "d"}));
    SelectItem(list, 1);
    EXPECT_NE(WinSendMsg(list, LM_DELETEALL, nullptr, nullptr), nullptr);
    EXPECT_EQ(Short(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr)), 0);
    EXPECT_EQ(Selection(list), LIT_NONE);
}

// Of the five calls only two change something: selecting item 1, and dropping the selection with
// LIT_NONE. These are the two LN_SELECT notes expected at the end.
TEST_F(ListBoxTest, SelectingTellsTheOwnerOnlyWhatChanged) {
    Fill({"a", "b", "c"});
    EXPECT_TRUE(SelectItem(list, 1));
    EXPECT_TRUE(SelectItem(list, 1));  // already selected: no news
    EXPECT_FALSE(SelectItem(list, 3));
    EXPECT_TRUE(SelectItem(list, 0, false));  // not the selected one: nothing happens
    EXPECT_EQ(Selection(list), 1);
    // The start index is itself left out of the query: from 0 the selected item 1 is found, from 1
    // it is not.
    EXPECT_EQ(Short(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(0), nullptr)), 1);
    EXPECT_EQ(Short(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(1), nullptr)), LIT_NONE);  // none after it
    EXPECT_TRUE(SelectItem(list, LIT_NONE, false));
    EXPECT_EQ(Selection(list), LIT_NONE);
    EXPECT_EQ(notes, (std::vector<Note>{{kListId, LN_SELECT}, {kListId, LN_SELECT}}));
}

TEST_F(ListBoxTest, ItemTextFitsTheBufferItIsGiven) {
    Fill({"Magenta"});
    char buffer[16];
    auto query = [&](SHORT index, SHORT cch) {
        // The filler byte makes visible whether the box wrote to the buffer at all, which an empty
        // string could not show.
        std::memset(buffer, 0xCC, sizeof buffer);
        return Short(WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(index, cch), buffer));
    };
    // The length given includes the terminating zero and the one returned does not: "Magenta"
    // needs 8 and returns 7, while 7 leaves room for "Magent" and returns 6. With 0 not even the
    // terminator is written.
    EXPECT_EQ(query(0, 8), 7);  // exact fit
    EXPECT_STREQ(buffer, "Magenta");
    EXPECT_EQ(query(0, 7), 6);  // one too small
    EXPECT_STREQ(buffer, "Magent");
    EXPECT_EQ(query(0, 0), 0);  // no room: untouched
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xCC);
    EXPECT_EQ(query(1, 16), 0);  // no such item: empty
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Short(WinSendMsg(list, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(0), nullptr)), 7);
    EXPECT_EQ(Short(WinSendMsg(list, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(1), nullptr)), LIT_ERROR);
    EXPECT_NE(WinSendMsg(list, LM_SETITEMTEXT, MPFROMSHORT(0), const_cast<char*>("Mauve")), nullptr);
    EXPECT_EQ(WinSendMsg(list, LM_SETITEMTEXT, MPFROMSHORT(1), const_cast<char*>("x")), nullptr);
    EXPECT_EQ(ItemText(list, 0), "Mauve");
}

// The sorted insertion of "a" shifts "m" from 0 to 1, and the handle has to move along with it. An
// item that was never given a handle answers 0, the same as an index with no item.
TEST_F(ListBoxTest, AnItemHandleTravelsWithItsItem) {
    Insert(list, LIT_SORTASCENDING, "m");
    EXPECT_NE(WinSendMsg(list, LM_SETITEMHANDLE, MPFROMSHORT(0), MPFROMLONG(0xBEEF)), nullptr);
    Insert(list, LIT_SORTASCENDING, "a");  // goes before it
    EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMSHORT(1), nullptr)), 0xBEEFu);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMSHORT(0), nullptr)), 0u);
    EXPECT_EQ(WinSendMsg(list, LM_SETITEMHANDLE, MPFROMSHORT(2), MPFROMLONG(1)), nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMSHORT(2), nullptr)), 0u);
}

// `after` is the item behind which the search begins, or LIT_FIRST to begin with item 0. `found`
// is an index, LIT_NONE for no match or LIT_ERROR for a bad start.
struct SearchCase {
    const char* name;
    USHORT flags;
    SHORT after;
    const char* wanted;
    SHORT found;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class ListBoxSearchTest : public ListBoxTest, public ::testing::WithParamInterface<SearchCase> {};

// The texts are chosen so that each rule has a rival: two spellings of mauve for the case, Magenta
// for the shared prefix, and Weinrot, which contains "rot" without beginning with it.
TEST_P(ListBoxSearchTest, FindsTheItem) {
    Fill({"Magenta", "mauve", "Rot", "Mauve", "Weinrot"});
    const SearchCase& c = GetParam();
    EXPECT_EQ(Short(WinSendMsg(list, LM_SEARCHSTRING, MPFROM2SHORT(c.flags, c.after), const_cast<char*>(c.wanted))),
              c.found);
}

// The search goes round once and tries the start item last. After 3, "ma" passes Weinrot, wraps
// and finds Magenta at 0; after 2, "rot" passes 3, 4, 0 and 1 before it comes back to 2. With no
// flags the whole text must match, still in any case. Index 5 is one past the last item, so it is
// an error and not a miss.
INSTANTIATE_TEST_SUITE_P(
    Searches, ListBoxSearchTest,
    ::testing::Values(SearchCase{"PrefixInAnyCase", LSS_PREFIX, LIT_FIRST, "MA", 0},
                      SearchCase{"PrefixAfterAnItem", LSS_PREFIX, 0, "ma", 1},
                      SearchCase{"PrefixWrapsRound", LSS_PREFIX, 3, "ma", 0},
                      SearchCase{"PrefixAfterItselfFindsItselfLast", LSS_PREFIX, 2, "rot", 2},
                      SearchCase{"PrefixInItsCase", LSS_PREFIX | LSS_CASESENSITIVE, LIT_FIRST, "Ma", 0},
                      SearchCase{"PrefixInItsCaseSkipsTheOther", LSS_PREFIX | LSS_CASESENSITIVE, 0, "Ma", 3},
                      SearchCase{"Substring", LSS_SUBSTRING, LIT_FIRST, "ROT", 2},
                      SearchCase{"SubstringAfterTheFirst", LSS_SUBSTRING, 2, "rot", 4},
                      SearchCase{"WholeText", 0, LIT_FIRST, "MAUVE", 1},
                      SearchCase{"WholeTextIsNoPrefix", 0, LIT_FIRST, "Mau", LIT_NONE},
                      SearchCase{"NotThere", LSS_PREFIX, LIT_FIRST, "Gelb", LIT_NONE},
                      SearchCase{"NoSuchStart", LSS_PREFIX, 5, "M", LIT_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// A null search text gives LIT_ERROR, which a caller can tell from LIT_NONE, the answer for a text
// that is not there.
TEST_F(ListBoxTest, SearchingForNothingIsAnError) {
    Fill({"a"});
    EXPECT_EQ(Short(WinSendMsg(list, LM_SEARCHSTRING, MPFROM2SHORT(LSS_PREFIX, LIT_FIRST), nullptr)), LIT_ERROR);
}

// With 8 items and 4 rows the highest top index is 8 - 4 = 4, so asking for 7 is accepted but
// gives 4, while 8 is no item and is refused. Selecting item 6 scrolls just far enough: 6 - 4 + 1
// = 3. After the box shrinks to two rows the same sum gives 6 - 2 + 1 = 5.
TEST_F(ListBoxTest, TheTopIndexShowsAFullLastPageAndFollowsTheSelection) {
    EXPECT_EQ(Short(WinSendMsg(list, LM_QUERYTOPINDEX, nullptr, nullptr)), LIT_NONE);  // empty
    Fill({"0", "1", "2", "3", "4", "5", "6", "7"});
    auto top = [&] { return Short(WinSendMsg(list, LM_QUERYTOPINDEX, nullptr, nullptr)); };
    EXPECT_NE(WinSendMsg(list, LM_SETTOPINDEX, MPFROMSHORT(2), nullptr), nullptr);
    EXPECT_EQ(top(), 2);
    EXPECT_NE(WinSendMsg(list, LM_SETTOPINDEX, MPFROMSHORT(7), nullptr), nullptr);
    EXPECT_EQ(top(), 4);  // four rows: 4 to 7 show
    EXPECT_EQ(WinSendMsg(list, LM_SETTOPINDEX, MPFROMSHORT(8), nullptr), nullptr);
    SelectItem(list, 0);
    EXPECT_EQ(top(), 0);
    SelectItem(list, 6);
    EXPECT_EQ(top(), 3);  // the selected item shows in the last row
    WinSetWindowPos(list, 0, 0, 0, 20, 4, SWP_SIZE);  // two rows: it still shows
    EXPECT_EQ(top(), 5);
}

// ---- in dialogs ---------------------------------------------------------------------------

constexpr auto kGruen = "grün"_cp850;
constexpr auto kWeiss = "Weiß"_cp850;
constexpr auto kFrancais = "Français"_cp850;

// Tests refer to these by index, and the test of the list that drops up relies on there being four
// of them.
const char* const kPaths[] = {"C:\\KORVID\\DLL", "C:\\OS2\\DLL", "C:\\MMOS2\\DLL", "D:\\WERKZEUG"};

// The colours as the list box sorts them.
std::vector<std::string> SortedColours() {
    // Differs from the order in which ListsProc inserts them. Case does not count, so schwarz
    // stands between Rot and Weiß, and the umlaut in grün sorts it between Gelb and Magenta.
    return {"Blau", "Gelb", kGruen.c_str(), "Magenta", "Mauve", "Rot", "schwarz", kWeiss.c_str()};
}

// Copied while the dialog is still up, because its controls are gone when WinDlgBox returns. A
// value of "-" from SetUp means that OK was never given.
std::string pathAtOk, languageAtOk;

// One procedure for all three dialogs: WM_INITDLG addresses the controls of each of them,
// whichever dialog is running.
MRESULT EXPENTRY ListsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        HWND colours = WinWindowFromID(hwnd, ID_COLOURS);
        for (const char* c : {"Rot", kGruen.c_str(), "Blau", "Gelb", "Magenta", "Mauve", kWeiss.c_str(), "schwarz"})
            Insert(colours, LIT_SORTASCENDING, c);
        for (const char* p : kPaths) Insert(WinWindowFromID(hwnd, ID_PATH), LIT_END, p);
        for (const char* l : {"Deutsch", "English", kFrancais.c_str()})
            WinSendDlgItemMsg(hwnd, ID_LANGUAGE, LM_INSERTITEM, MPFROMSHORT(LIT_END), const_cast<char*>(l));
        for (const char* p : kPaths)
            WinSendDlgItemMsg(hwnd, ID_LOWPATH, LM_INSERTITEM, MPFROMSHORT(LIT_END), const_cast<char*>(p));
        for (const char* p : {"A:\\", "B:\\"})
            WinSendDlgItemMsg(hwnd, ID_SIMPLE, LM_INSERTITEM, MPFROMSHORT(LIT_END), const_cast<char*>(p));
        // Must come after the filling, so that the tests count only what the scripted keys and
        // clicks cause.
        notes.clear();
        // FALSE says that the focus was not set here, so the dialog gives it to its first tab
        // stop. The tests count their Tab keys from there.
        return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: notes.emplace_back(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)); return nullptr;
    case WM_COMMAND:
        // Only reads the texts; the break then hands the command to WinDefDlgProc, which ends the
        // dialog with the command's id as the result of WinDlgBox.
        if (SHORT1FROMMP(mp1) == DID_OK) {
            char text[256];
            WinQueryDlgItemText(hwnd, ID_PATH, sizeof text, text);
            pathAtOk = text;
            WinQueryDlgItemText(hwnd, ID_LANGUAGE, sizeof text, text);
            languageAtOk = text;
        }
        break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Finds the dialog as the active window, so this and Control() are meant for steps that run while
// the dialog is up.
HWND Dialog() { return WinQueryActiveWindow(HWND_DESKTOP); }
HWND Control(ULONG id) { return WinWindowFromID(Dialog(), id); }

// One press or release of the left button on the cell (x, y) of a window, y from its bottom.
void Mouse(HWND hwnd, LONG x, LONG y, bool pressed) {
    // Window coordinates count rows from the bottom and the input event counts them from the top
    // of the screen, hence the flip after mapping: a desktop y of 0 becomes row kScreenHeight - 1.
    POINTL p{x, y};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    kv::pm::InputEvent e;
    e.kind = kv::pm::InputEvent::Mouse;
    e.column = static_cast<int>(p.x);
    e.row = static_cast<int>(kv::pm::kScreenHeight - 1 - p.y);
    e.button = 1;
    e.pressed = pressed;
    kv::pm::Inject(e);
}

class ListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        notes.clear();
        pathAtOk = languageAtOk = "-";
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
    }
    void TearDown() override {
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        WinDestroyMsgQueue(hmq);
    }
    // Does not return until the dialog is dismissed, so the whole script has to be queued on the
    // driver first. The steps may capture locals of the test by reference, since they run inside
    // this call. The result is the id of the command that ended the dialog.
    ULONG Run(ULONG id = DLG_LISTS) { return WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ListsProc, NULLHANDLE, id, nullptr); }
    // A click on the cell (x, y) of the window that `window` finds when the step runs.
    void ClickCell(std::function<HWND()> window, LONG x, LONG y) {
        // Captures by copy, because the steps run after this function has returned. Press and
        // release are separate steps, and each looks the window up anew, which lets a test name a
        // list that has not dropped yet.
        driver.Do([=] { Mouse(window(), x, y, true); }).Do([=] { Mouse(window(), x, y, false); });
    }
    // A list window that exists but is hidden counts as not dropped, so both cases give 0.
    HWND DroppedList() const {
        const auto* w = driver.FindWindow(CBID_LIST);
        return w && w->visible ? w->hwnd : 0;
    }
    static bool Showing(ULONG combo) { return WinSendMsg(Control(combo), CBM_ISLISTSHOWING, nullptr, nullptr) != nullptr; }
    static std::string TextOf(ULONG id) {
        char text[256];
        WinQueryDlgItemText(Dialog(), id, sizeof text, text);
        return text;
    }
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
};

TEST_F(ListsTest, KeysMoveTheSelectionAndATypedLetterJumps) {
    std::vector<SHORT> seen;
    // Queued after each key, so `seen` holds one entry per key, also for a key that changes
    // nothing.
    auto note = [&] { seen.push_back(Selection(Control(ID_COLOURS))); };
    driver.WaitWindow(DLG_LISTS);  // the list box has the focus: it is the first tab stop
    // Eight colours: End goes to 7, and from 0 Page Down moves by five to 5 and then stops at 7,
    // the last item. Page Up goes back to 2.
    for (USHORT k : {VK_DOWN, VK_DOWN, VK_END, VK_UP, VK_HOME, VK_PAGEDOWN, VK_PAGEDOWN, VK_PAGEUP})
        driver.Key(k).Do(note);
    // A letter searches onward from the selected item, in any case: from 2, m finds Magenta at 3,
    // M finds Mauve at 4, and the next m wraps round to 3. Nothing begins with x, so the selection
    // stays; W finds Weiß at 7.
    for (char c : {'m', 'M', 'm', 'x', 'W'}) driver.Char(c).Do(note);
    driver.Key(VK_ESC);  // not the list's: the dialog's
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_CANCEL));
    // Down from no selection takes the top item; pages are five rows.
    EXPECT_EQ(seen, (std::vector<SHORT>{0, 1, 7, 6, 0, 5, 7, 2, 3, 4, 3, 3, 7}));
    EXPECT_EQ(Count(notes, {ID_COLOURS, LN_SELECT}), 12);  // every change, none for the 'x'
}

TEST_F(ListsTest, EnterAndADoubleClickTellTheOwnerAndLeaveTheDialogOpen) {
    // -9 is neither an index nor a LIT_ value, so a step that did not run cannot pass for a
    // result.
    SHORT clicked = -9;
    auto list = [] { return Control(ID_COLOURS); };
    // Enter goes to the list as LN_ENTER and does not press the default button; otherwise Run()
    // would return DID_OK.
    driver.WaitWindow(DLG_LISTS).Key(VK_DOWN).Key(VK_NEWLINE);
    ClickCell(list, 5, 3);  // the third row: item 2
    driver.Do([&] { clicked = Selection(Control(ID_COLOURS)); });
    ClickCell(list, 5, 1);  // twice on the fifth row
    // The second click makes it a double click and brings the other LN_ENTER. Item 4 is already
    // selected by then, so it adds no LN_SELECT.
    ClickCell(list, 5, 1);
    driver.Key(VK_ESC);
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_CANCEL));
    EXPECT_EQ(clicked, 2);
    EXPECT_EQ(Count(notes, {ID_COLOURS, LN_ENTER}), 2);
    EXPECT_EQ(Count(notes, {ID_COLOURS, LN_SELECT}), 3);  // item 0, item 2, item 4
}

TEST_F(ListsTest, TheOwnerHearsTheFocusComeAndGo) {
    // Tab takes the focus away, the click brings it back, and the end of the dialog takes it
    // again, which makes the four notes in this order.
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Click(ID_COLOURS).Key(VK_ESC);
    Run();
    std::vector<Note> focus;
    for (const Note& n : notes)
        if (n.first == ID_COLOURS && (n.second == LN_SETFOCUS || n.second == LN_KILLFOCUS)) focus.push_back(n);
    // It had the focus first, as the first tab stop, and last until the dialog went.
    EXPECT_EQ(focus, (std::vector<Note>{{ID_COLOURS, LN_SETFOCUS}, {ID_COLOURS, LN_KILLFOCUS}, {ID_COLOURS, LN_SETFOCUS},
                                        {ID_COLOURS, LN_KILLFOCUS}}));
}

// The rows of the list box on the screen: its box line from column 13,
// rows 6 to 12 from the top.
std::string Row(int row) { return kv::console::Text(row, 13, 20); }

// Builds the 20 cells that Row() reads: the side line, a blank, the text padded to 19 cells, and
// the scroll mark in the last one, where the right side line would be.
std::string ItemRow(const std::string& text, char mark) {
    std::string row = "\xB3 " + text;
    row.resize(19, ' ');
    return row + mark;
}

TEST_F(ListsTest, TheListIsDrawnInItsBoxWithAScrollMarkThatFollowsTheRows) {
    std::vector<std::string> before, after;
    std::vector<unsigned char> selectedRow;
    SHORT top = -9;
    auto rows = [](std::vector<std::string>& out) {
        for (int r = 6; r <= 12; ++r) out.push_back(Row(r));
    };
    driver.WaitWindow(DLG_LISTS).Do([&] {
        driver.Picture();
        rows(before);
    });
    driver.Key(VK_END).Do([&] {
        driver.Picture();
        rows(after);
        // Row 11 is the fifth and last item row. The 18 cells from column 14 on lie between the
        // side line and the scroll mark, so the highlight must fill the whole width and not just
        // the text.
        selectedRow = kv::console::Attrs(11, 14, 18);
        top = Short(WinSendMsg(Control(ID_COLOURS), LM_QUERYTOPINDEX, nullptr, nullptr));
    });
    driver.Key(VK_ESC);
    Run();
    auto colours = SortedColours();
    std::string line(18, '\xC4');
    EXPECT_EQ(before, (std::vector<std::string>{"\xDA" + line + "\xBF", ItemRow(colours[0], '\xDB'),
                                               ItemRow(colours[1], '\xB0'), ItemRow(colours[2], '\xB0'),
                                               ItemRow(colours[3], '\xB0'), ItemRow(colours[4], '\xB0'),
                                               "\xC0" + line + "\xD9"}));
    // End selects item 7, and five rows put it last when the top is 7 - 5 + 1 = 3. The thumb moves
    // from the first of the five mark cells to the last, and the jump counts as one LN_SCROLL.
    EXPECT_EQ(top, 3);
    EXPECT_EQ(after[1], ItemRow(colours[3], '\xB0'));
    EXPECT_EQ(after[5], ItemRow(colours[7], '\xDB'));
    // The selected item, in the list that has the focus.
    EXPECT_EQ(selectedRow, std::vector<unsigned char>(18, kv::pm::palette::kMenuHilite));
    EXPECT_EQ(Count(notes, {ID_COLOURS, LN_SCROLL}), 1);
}

TEST_F(ListsTest, AClickOnTheScrollMarkTurnsAPage) {
    SHORT down = -9, up = -9, selected = -9;
    auto list = [] { return Control(ID_COLOURS); };
    driver.WaitWindow(DLG_LISTS);
    // Column 19 is the scroll mark, and y 5 is the first item row, where the thumb stands at the
    // start. A page of five from 0 is held at 8 - 5 = 3, which puts the thumb in the last row, so
    // y 5 is then above it and turns back to 0. Scrolling leaves the selection alone.
    ClickCell(list, 19, 2);  // below the thumb
    driver.Do([&] { down = Short(WinSendMsg(Control(ID_COLOURS), LM_QUERYTOPINDEX, nullptr, nullptr)); });
    ClickCell(list, 19, 5);  // above it
    driver.Do([&] {
        up = Short(WinSendMsg(Control(ID_COLOURS), LM_QUERYTOPINDEX, nullptr, nullptr));
        selected = Selection(Control(ID_COLOURS));
    });
    driver.Key(VK_ESC);
    Run();
    EXPECT_EQ(down, 3);  // the last page
    EXPECT_EQ(up, 0);
    EXPECT_EQ(selected, LIT_NONE);
    EXPECT_EQ(Count(notes, {ID_COLOURS, LN_SCROLL}), 2);
    EXPECT_EQ(Count(notes, {ID_COLOURS, LN_SELECT}), 0);
}

// ---- the combination box ------------------------------------------------------------------

TEST_F(ListsTest, TypedTextIsTheComboBoxTextAndEscapeOnlyClosesTheList) {
    bool shown = false, closed = true;
    kv::console::Cursor cursor;
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Type("C:\\EIGEN").Do([&] {
        driver.Picture();
        cursor = kv::console::QueryCursor();
    });
    driver.Key(VK_DOWN, KC_ALT).Do([&] { shown = Showing(ID_PATH) && DroppedList() != 0; });
    // The first Escape is used up by the open list; had it reached the dialog, Run() would return
    // DID_CANCEL and pathAtOk would stay "-".
    driver.Key(VK_ESC).Do([&] { closed = !Showing(ID_PATH) && DroppedList() == 0; });
    driver.Key(VK_NEWLINE);  // the dialog's default button
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_OK));
    EXPECT_EQ(pathAtOk, "C:\\EIGEN");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Count(notes, {ID_PATH, CBN_EFCHANGE}), 8);  // one a character
    EXPECT_EQ(Count(notes, {ID_PATH, CBN_SHOWLIST}), 1);
    EXPECT_EQ(Count(notes, {ID_PATH, CBN_LBSELECT}), 0);
    // Behind the text, in the box's row (column 37, row 6 from the top).
    EXPECT_FALSE(cursor.Hidden());
    EXPECT_EQ(cursor.column, 37 + 8);
    EXPECT_EQ(cursor.row, 6);
}

TEST_F(ListsTest, AnItemChosenInTheDroppedListBecomesTheText) {
    std::string whileOpen;
    // Starts as true so that the check fails if the step behind Enter never runs.
    bool openAfterEnter = true;
    // "x" matches no item, so the first Down in the open list takes item 0 and the second item 1.
    // The text follows at once, before Enter confirms it, with one CBN_LBSELECT for each move.
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Type("x").Key(VK_F4).Key(VK_DOWN).Key(VK_DOWN).Do([&] {
        whileOpen = TextOf(ID_PATH);
    });
    driver.Key(VK_NEWLINE).Do([&] { openAfterEnter = Showing(ID_PATH); });  // taken: the dialog goes on
    driver.Type("!").Key(VK_NEWLINE);
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_OK));
    EXPECT_EQ(whileOpen, kPaths[1]);
    EXPECT_FALSE(openAfterEnter);
    // The chosen text was selected as a whole: typing replaced it.
    EXPECT_EQ(pathAtOk, "!");
    EXPECT_EQ(Count(notes, {ID_PATH, CBN_LBSELECT}), 2);
    EXPECT_EQ(Count(notes, {ID_PATH, CBN_ENTER}), 1);
}

TEST_F(ListsTest, AClickOnTheMarkDropsTheListAndAClickInItChooses) {
    bool shown = false, closed = false;
    auto combo = [] { return Control(ID_PATH); };
    driver.WaitWindow(DLG_LISTS);
    ClickCell(combo, 28, 0);  // "[v]" at the right end
    driver.Do([&] { shown = Showing(ID_PATH) && WinQueryFocus(HWND_DESKTOP) == Control(ID_PATH); });
    // The dropped list is six rows high, so its top line is y 5, item 0 is y 4, and y 2 is item 2.
    // The window comes from DroppedList() when the step runs, as the list is not open yet when the
    // script is written.
    ClickCell([this] { return DroppedList(); }, 4, 2);  // the list: a box line, items 0 to 3 from row 4 down
    driver.Do([&] { closed = !Showing(ID_PATH); });
    driver.Key(VK_NEWLINE);
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_OK));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closed);
    EXPECT_EQ(pathAtOk, kPaths[2]);
}

TEST_F(ListsTest, AClickOutsideTheDroppedListOnlyClosesIt) {
    bool closed = false;
    // The click lands on the Cancel button, but the open list uses it up and closes. The Enter
    // that follows then reaches the default button.
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Key(VK_DOWN, KC_ALT).Click(DID_CANCEL).Do([&] { closed = !Showing(ID_PATH); });
    driver.Key(VK_NEWLINE);
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_OK));  // the click did not cancel
    EXPECT_TRUE(closed);
}

TEST_F(ListsTest, UpAndDownChooseTheNeighbouringItemsWhileTheListIsClosed) {
    std::vector<std::string> seen;
    auto note = [&] { seen.push_back(Showing(ID_PATH) ? "open" : TextOf(ID_PATH)); };
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB);
    // With nothing chosen yet, Down takes item 0, then 1; Up returns to 0 and stays there, without
    // wrapping to the last item. An "open" in `seen` would mean that a plain arrow key had dropped
    // the list.
    for (USHORT k : {VK_DOWN, VK_DOWN, VK_UP, VK_UP}) driver.Key(k).Do(note);
    driver.Key(VK_ESC);
    Run();
    EXPECT_EQ(seen, (std::vector<std::string>{kPaths[0], kPaths[1], kPaths[0], kPaths[0]}));
}

TEST_F(ListsTest, TheListClosesWhenTheBoxLosesTheFocus) {
    bool closed = false;
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Key(VK_DOWN, KC_ALT).Key(VK_TAB).Do([&] {
        closed = !Showing(ID_PATH) && DroppedList() == 0 && WinQueryFocus(HWND_DESKTOP) == Control(ID_LANGUAGE);
    });
    driver.Key(VK_ESC);
    Run();
    EXPECT_TRUE(closed);
}

TEST_F(ListsTest, TheTextLimitIsThirtyTwoUntilTheOwnerSetsAnother) {
    std::string typed(40, 'a');
    std::size_t before = 0;
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Type(typed).Do([&] {
        before = TextOf(ID_PATH).size();
        // The text is emptied so that the second round starts from nothing: all 40 characters must
        // then fit under the new limit, where the first round stopped at 32.
        WinSetDlgItemText(Dialog(), ID_PATH, "");
        WinSendDlgItemMsg(Dialog(), ID_PATH, EM_SETTEXTLIMIT, MPFROMSHORT(254), nullptr);
    });
    driver.Type(typed).Key(VK_NEWLINE);
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_OK));
    EXPECT_EQ(before, 32u);
    EXPECT_EQ(pathAtOk, typed);
}

TEST_F(ListsTest, TheOwnerFillsAndSetsTheBoxThroughItsMessages) {
    SHORT count = 0;
    std::string set, selected;
    driver.WaitWindow(DLG_LISTS).Do([&] {
        // List box messages are sent to the combination box itself, which answers for its list.
        // Its text may be one that no item has, and selecting an item replaces that text.
        count = Short(WinSendDlgItemMsg(Dialog(), ID_PATH, LM_QUERYITEMCOUNT, nullptr, nullptr));
        WinSetDlgItemText(Dialog(), ID_PATH, "C:\\ANDERS");
        set = TextOf(ID_PATH);
        WinSendDlgItemMsg(Dialog(), ID_PATH, LM_SELECTITEM, MPFROMSHORT(3), MPFROMSHORT(TRUE));
        selected = TextOf(ID_PATH);
    });
    driver.Key(VK_ESC);
    Run();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(set, "C:\\ANDERS");
    EXPECT_EQ(selected, kPaths[3]);
}

TEST_F(ListsTest, ADropDownListChoosesByTheFirstLetterAndTakesNoTyping) {
    // In the drop-down list e chooses English, x matches nothing and changes nothing, and F
    // chooses Français: two CBN_LBSELECT for three keys.
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Key(VK_TAB).Char('e').Char('x').Char('F').Key(VK_NEWLINE);
    EXPECT_EQ(Run(), static_cast<ULONG>(DID_OK));
    EXPECT_EQ(languageAtOk, kFrancais.c_str());
    EXPECT_EQ(Count(notes, {ID_LANGUAGE, CBN_LBSELECT}), 2);
}

// The language list drops below the dialog: it is not cut at its border.
TEST_F(ListsTest, TheDroppedListReachesOutOfTheDialog) {
    std::vector<std::string> rows;
    // The plain Down chooses Deutsch while the list is closed, and Alt+Down then opens it. Row 14
    // is the box itself, and rows 15 to 19 are the list: three items between two lines.
    driver.WaitWindow(DLG_LISTS).Key(VK_TAB).Key(VK_TAB).Key(VK_DOWN).Key(VK_DOWN, KC_ALT).Do([&] {
        driver.Picture();
        for (int r = 14; r <= 19; ++r) rows.push_back(kv::console::Text(r, 37, 30));
    });
    // Two Escapes are needed: the first closes the list and the second ends the dialog.
    driver.Key(VK_ESC).Key(VK_ESC);
    Run();
    std::string line(28, '\xC4');
    // All three items fit, so the right column is a plain side line and not the scroll mark that
    // ItemRow() expects.
    auto item = [](const std::string& text) {
        std::string row = "\xB3 " + text;
        row.resize(29, ' ');
        return row + "\xB3";
    };
    EXPECT_EQ(rows, (std::vector<std::string>{"Deutsch" + std::string(20, ' ') + "[v]", "\xDA" + line + "\xBF",
                                             item("Deutsch"), item("English"), item(kFrancais.c_str()),
                                             "\xC0" + line + "\xD9"}));
}

TEST_F(ListsTest, TheListDropsUpWhenTheScreenHasNoRoomBelow) {
    SWP list{}, combo{};
    driver.WaitWindow(DLG_LOW).Key(VK_DOWN, KC_ALT).Do([&] {
        WinQueryWindowPos(DroppedList(), &list);
        WinQueryWindowPos(Control(ID_LOWPATH), &combo);
        POINTL p{0, 0};
        // A window position is relative to the parent, so the y of the box is mapped to the
        // desktop before it is compared with that of the list, which is not cut at the dialog.
        WinMapWindowPoints(Control(ID_LOWPATH), HWND_DESKTOP, &p, 1);
        combo.y = p.y;
    });
    driver.Key(VK_ESC).Key(VK_ESC);
    Run(DLG_LOW);
    // Six rows of list do not fit into the two rows below the box, so it opens upward with its
    // bottom edge on the row above the box.
    EXPECT_EQ(combo.y, 2);            // two rows below it on the screen
    EXPECT_EQ(list.cy, 6);            // four items in a box
    EXPECT_EQ(list.y, combo.y + 1);   // right above it
    EXPECT_EQ(list.x, 13);
}

TEST_F(ListsTest, ASimpleBoxShowsItsListAlways) {
    bool visible = false;
    std::string chosen;
    // Here the list is looked up as a child of the combination box and is visible without having
    // been dropped. So a single Escape is enough to end the dialog.
    driver.WaitWindow(DLG_SIMPLE).Do([&] { visible = WinIsWindowVisible(WinWindowFromID(Control(ID_SIMPLE), CBID_LIST)); });
    driver.Key(VK_DOWN).Key(VK_DOWN).Do([&] { chosen = TextOf(ID_SIMPLE); }).Key(VK_ESC);
    Run(DLG_SIMPLE);
    EXPECT_TRUE(visible);
    EXPECT_EQ(chosen, "B:\\");
}

}  // namespace
