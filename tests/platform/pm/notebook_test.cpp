// The notebook control as a settings window uses it: a frame whose client is
// the notebook, pages loaded as dialogs and inserted as the settings pages of
// an object are, turned by keys and clicks; what the pages and the owner are
// told and in which order; a page of 62x19 in a frame of 80x25.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#define INCL_WIN
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/pmtest.h"
#include "notebook.h"
#include "os2.h"
#include "pm/pm.h"  // Inject: clicks on cells of the notebook, which are no windows of their own

namespace {

using namespace kv::literals;

// What pages and owner were told, in order of arrival: PageProc and FrameSpy append through Log,
// and the tests compare the list whole or filtered. Window procedures have no access to the
// fixture, so the log and the state beside it are global, and SetUp resets them.
std::vector<std::string> events;
// Notifications carry page ids, which are known only at run time; Insert records the name here so
// that the log can be compared with fixed strings.
std::map<ULONG, std::string> pageNames;  // page id -> name
// FrameSpy's answer to BKN_HELP. With true the owner has dealt with the request and the page is
// not asked; with false the page gets WM_HELP.
bool ownerShowsHelp = false;
// The frame's procedure from before the subclassing, stored by SetUp. FrameSpy hands it everything
// that is not a notification of the notebook.
PFNWP frameProc = nullptr;

void Log(const std::string& e) { events.push_back(e); }

// An id that Insert has not recorded, 0 included, reads as "none" instead of adding an entry to
// the map.
std::string NameOfPage(ULONG id) {
    auto it = pageNames.find(id);
    return it == pageNames.end() ? "none" : it->second;
}

// Reads the name pointer PageProc stored at WM_INITDLG; a window without one, such as a page not
// yet initialised, reads as "?".
std::string NameOfWindow(HWND hwnd) {
    auto* name = static_cast<const char*>(WinQueryWindowPtr(hwnd, QWL_USER));
    return name ? name : "?";
}

// Every page: records what it is told. Commands go on to the default
// processing, as the pages of a settings notebook leave them.
MRESULT EXPENTRY PageProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    // mp2 is the name Attach passed as creation parameter. The window keeps just the pointer, so
    // the string must outlive it; the tests pass literals.
    case WM_INITDLG: WinSetWindowPtr(hwnd, QWL_USER, mp2); return MRFROMLONG(FALSE);
    case WM_ACTIVATE: Log(NameOfWindow(hwnd) + (LONGFROMMP(mp1) ? " active" : " inactive")); break;
    case WM_CONTROL:
        // The notification code is in the high half of mp1, the control's id in the low half. The
        // log leaves the id out, so it reads the same for each page's field.
        if (SHORT2FROMMP(mp1) == EN_SETFOCUS) Log(NameOfWindow(hwnd) + " field gains focus");
        if (SHORT2FROMMP(mp1) == EN_KILLFOCUS) Log(NameOfWindow(hwnd) + " field loses focus");
        return nullptr;
    case WM_COMMAND: Log(NameOfWindow(hwnd) + " command " + std::to_string(SHORT1FROMMP(mp1))); break;
    // Ends here, without the default processing, so the request is not passed on any further.
    case WM_HELP: Log(NameOfWindow(hwnd) + " help"); return nullptr;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The settings frame, subclassed as its owner does: hears the notebook.
MRESULT EXPENTRY FrameSpy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // The notebook is the frame's client and so reports with the id FID_CLIENT; a WM_CONTROL from
    // another control goes on to the frame's own procedure.
    if (msg == WM_CONTROL && SHORT1FROMMP(mp1) == FID_CLIENT) {
        switch (SHORT2FROMMP(mp1)) {
        case BKN_PAGESELECTED: {
            auto* n = static_cast<PAGESELECTNOTIFY*>(mp2);
            Log("selected " + NameOfPage(n->ulPageIdCur) + " -> " + NameOfPage(n->ulPageIdNew));
            return nullptr;
        }
        case BKN_PAGEDELETED: {
            auto* n = static_cast<DELETENOTIFY*>(mp2);
            // Reads the name out of the page's window, so that window must still exist when the
            // notice arrives.
            Log("deleted " + NameOfWindow(n->hwndPage) + " data " + std::to_string(n->ulAppPageData));
            return nullptr;
        }
        case BKN_HELP:
            // Here mp2 is the page id itself, not a pointer to a record as in the two cases above.
            Log("help asked for " + NameOfPage(LONGFROMMP(mp2)));
            return MRFROMLONG(ownerShowsHelp ? TRUE : FALSE);
        case BKN_NEWPAGESIZE: Log("new page size"); return nullptr;
        default: return nullptr;
        }
    }
    return frameProc(hwnd, msg, mp1, mp2);
}

// The record BKM_QUERYTABTEXT and BKM_QUERYSTATUSLINETEXT fill: a buffer and its size.
struct BookText {
    PSZ pString;
    // Size of the buffer with the closing zero counted in: a text of 7 characters needs 8. With 0
    // the query returns the length and leaves the buffer alone.
    ULONG textLen;
};

struct Rect {
    LONG x0, y0, x1, y1;  // screen cells, y from the bottom, exclusive ends
    // Edges may coincide, so a rectangle lies inside itself.
    bool Inside(const Rect& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
};

// Maps the window's own origin, its lower left corner, to the desktop and adds the size. The
// position in the SWP would not do, as it is relative to the parent.
Rect ScreenRect(HWND hwnd) {
    SWP swp{};
    WinQueryWindowPos(hwnd, &swp);
    POINTL p{0, 0};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return Rect{p.x, p.y, p.x + swp.cx, p.y + swp.cy};
}

class NotebookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals outlive a fixture, so what the test before left in them has to go first.
        events.clear();
        pageNames.clear();
        ownerShowsHelp = false;
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
        // The client is created with the class WC_NOTEBOOK and its handle comes back in `book`;
        // there is no separate call that creates the notebook.
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, WC_NOTEBOOK, "Einstellungen", 0, NULLHANDLE, 0,
                                   &book);
        ASSERT_NE(frame, 0u);
        ASSERT_NE(book, 0u);
        // Fills the screen, which is what makes the row constants below hold.
        WinSetWindowPos(frame, 0, 0, 0, kv::console::kColumns, kv::console::kRows, SWP_MOVE | SWP_SIZE);
        // After the resize above, so that the size notice it may cause is not in the log when a
        // test starts.
        frameProc = WinSubclassWindow(frame, FrameSpy);
    }
    void TearDown() override {
        // front() is evaluated only if the check fails, that is, when the list has at least one
        // entry.
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        WinDestroyMsgQueue(hmq);
    }

    // `relative` counts for BKA_NEXT and BKA_PREV, which place the page beside that one; the tests
    // pass 0 with BKA_FIRST and BKA_LAST. A failed insertion returns 0 and records no name.
    ULONG Insert(const std::string& name, ULONG relative, USHORT style, USHORT order) {
        ULONG id = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, MPFROMLONG(relative), MPFROM2SHORT(style, order)));
        if (id) pageNames[id] = name;
        return id;
    }
    // Loads the dialog as a child of the notebook, which also owns it, then makes it the page's
    // window. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    HWND Attach(ULONG page, ULONG dialog, const char* name) {
        HWND w = WinLoadDlg(book, book, PageProc, NULLHANDLE, dialog, const_cast<char*>(name));
        EXPECT_NE(w, 0u);
        EXPECT_TRUE(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page), MPFROMHWND(w)));
        return w;
    }
    void SetTab(ULONG page, const char* text) {
        EXPECT_TRUE(WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(page), const_cast<char*>(text)));
    }
    void SetStatus(ULONG page, const char* text) {
        EXPECT_TRUE(WinSendMsg(book, BKM_SETSTATUSLINETEXT, MPFROMLONG(page), const_cast<char*>(text)));
    }
    // The pages of a user object's settings: each inserted as the first, so
    // the last one inserted comes first; then the first page is turned to.
    void BuildSettings() {
        USHORT numbered = BKA_STATUSTEXTON;
        avelin = Insert("Avelin", 0, BKA_MAJOR | numbered, BKA_FIRST);
        // A minor page belongs to the nearest major page before it. It has none until Korvid is
        // put in front, and from then on it is Korvid's.
        extra = Insert("Extra", 0, BKA_MINOR | numbered, BKA_FIRST);
        korvid = Insert("Korvid", 0, BKA_MAJOR | numbered, BKA_FIRST);
        ASSERT_TRUE(avelin && extra && korvid);
        SetTab(korvid, "~Korvid");
        SetTab(avelin, "~Avelin");
        SetStatus(korvid, "Seite 1 von 2");
        SetStatus(extra, "Seite 2 von 2");
        SetStatus(avelin, "Seite 1 von 1");
        avelinPage = Attach(avelin, DLG_PAGE_AVELIN, "Avelin");
        extraPage = Attach(extra, DLG_PAGE_EXTRA, "Extra");
        korvidPage = Attach(korvid, DLG_PAGE_KORVID, "Korvid");
        // Avelin was inserted into the empty book and so became its top page. Turning to Korvid
        // writes to the log, which is why many tests clear the events after this call.
        ASSERT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(korvid), nullptr));
    }
    // 0 for an empty book.
    ULONG Top() { return LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, nullptr, MPFROM2SHORT(BKA_TOP, 0))); }
    ULONG Count() { return LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, nullptr, nullptr)); }
    // FID_CLIENT as the result means that the notebook itself, with its tabs, has the focus and
    // not a field on a page.
    ULONG FocusId() { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }
    // A press and a release at a cell of the screen (row from the top), each at an idle point.
    void ClickAt(int column, int row) {
        for (bool pressed : {true, false})
            driver.Do([=] {
                kv::pm::InputEvent e;
                e.kind = kv::pm::InputEvent::Mouse;
                e.column = column;
                e.row = row;
                e.button = 1;
                e.pressed = pressed;
                kv::pm::Inject(e);
            });
    }
    // The screen row as code page 850 cells, one byte a column, with every window painted.
    std::string Row(int row) {
        WinUpdateWindow(HWND_DESKTOP);
        driver.Picture();
        return kv::console::Text(row);
    }
    // The row has one byte a column, so the offset of the match is the screen column itself.
    // Returns -1 if the text is not there.
    int Column(int row, const std::string& text) {
        auto at = Row(row).find(text);
        return at == std::string::npos ? -1 : static_cast<int>(at);
    }
    void Loop() {
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    }
    void Quit() {
        // Goes behind all steps queued so far, so they are played before the loop ends. The active
        // window is looked up when the step runs, not when it is queued.
        driver.Do([] { WinPostMsg(WinQueryActiveWindow(HWND_DESKTOP), WM_QUIT, nullptr, nullptr); });
        Loop();
    }

    // Screen rows of the notebook in the full-screen frame: the frame's title
    // border is row 0, its bottom border row 24.
    static constexpr int kTabRow = 1, kTopLine = 2, kBottomRow = 23;

    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND frame = 0, book = 0;
    ULONG korvid = 0, extra = 0, avelin = 0;
    HWND korvidPage = 0, extraPage = 0, avelinPage = 0;
};

TEST_F(NotebookTest, PagesKeepTheirOrderKindAndTexts) {
    BuildSettings();
    // A `kind` of 0 takes pages of either kind; BKA_MAJOR or BKA_MINOR makes the search pass over
    // the others.
    auto query = [&](USHORT which, ULONG from, USHORT kind = 0) {
        return LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(from), MPFROM2SHORT(which, kind)));
    };
    std::vector<ULONG> forward, backward;
    // The id 0 after the last page ends the walk. Going both ways shows that the links agree in
    // both directions.
    for (ULONG p = query(BKA_FIRST, 0); p; p = query(BKA_NEXT, p)) forward.push_back(p);
    for (ULONG p = query(BKA_LAST, 0); p; p = query(BKA_PREV, p)) backward.push_back(p);
    EXPECT_EQ(forward, (std::vector<ULONG>{korvid, extra, avelin}));
    EXPECT_EQ(backward, (std::vector<ULONG>{avelin, extra, korvid}));
    EXPECT_EQ(query(BKA_FIRST, 0, BKA_MAJOR), korvid);
    // Passes over Extra, which is minor, while the search for a minor page after Extra finds
    // nothing and gives 0.
    EXPECT_EQ(query(BKA_NEXT, korvid, BKA_MAJOR), avelin);
    EXPECT_EQ(query(BKA_FIRST, 0, BKA_MINOR), extra);
    EXPECT_EQ(query(BKA_NEXT, extra, BKA_MINOR), 0u);
    EXPECT_EQ(Top(), korvid);

    // Counting: the whole book, and the pages under the first major tab.
    EXPECT_EQ(Count(), 3u);
    // With BKA_MAJOR the count starts at the given page and stops before the next major one:
    // Korvid and Extra make 2, from Extra on it is 1.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, MPFROMLONG(korvid), MPFROMSHORT(BKA_MAJOR))), 2u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, MPFROMLONG(extra), MPFROMSHORT(BKA_MAJOR))), 1u);

    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(book, BKM_QUERYPAGESTYLE, MPFROMLONG(extra), nullptr)),
              BKA_MINOR | BKA_STATUSTEXTON);
    EXPECT_EQ(HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(avelin), nullptr)), avelinPage);
    EXPECT_TRUE(WinSendMsg(book, BKM_SETPAGEDATA, MPFROMLONG(avelin), MPFROMLONG(0xC0FFEE)));
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEDATA, MPFROMLONG(avelin), nullptr)), 0xC0FFEEu);

    // A page put next to another lands there.
    ULONG between = Insert("Zwischen", korvid, BKA_MINOR, BKA_NEXT);
    ULONG before = Insert("Davor", korvid, BKA_MAJOR, BKA_PREV);
    // The order is now Davor, Korvid, Zwischen, Extra, Avelin: five pages, with Davor the first.
    EXPECT_EQ(query(BKA_NEXT, korvid), between);
    EXPECT_EQ(query(BKA_FIRST, 0), before);
    EXPECT_EQ(Count(), 5u);
}

TEST_F(NotebookTest, TheTabsAndTheTopPagesStatusLineAreDrawn) {
    BuildSettings();
    std::string tabs = Row(kTabRow), bottom = Row(kBottomRow);
    EXPECT_NE(tabs.find(" Korvid "), std::string::npos) << tabs;
    EXPECT_NE(tabs.find(" Avelin "), std::string::npos) << tabs;
    EXPECT_NE(bottom.find(" Seite 1 von 2 "), std::string::npos) << bottom;
    EXPECT_NE(bottom.find("[<][>]"), std::string::npos) << bottom;
    // The current tab is highlighted, the other one is not.
    int k = Column(kTabRow, "Korvid"), a = Column(kTabRow, "Avelin");
    ASSERT_GE(k, 0);
    ASSERT_GE(a, 0);
    auto attrs = kv::console::Attrs(kTabRow);
    EXPECT_NE(attrs[static_cast<std::size_t>(k)], attrs[static_cast<std::size_t>(a)]);
    // The current tab is open to its page below it.
    std::string line = Row(kTopLine);
    EXPECT_EQ(line[static_cast<std::size_t>(k)], ' ');
    // The horizontal line of code page 850: the page's top edge runs on under a tab that is not
    // current.
    EXPECT_EQ(line[static_cast<std::size_t>(a)], '\xC4');
    // A minor page shows its own status; the major tab stays the current one.
    WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(extra), nullptr);
    EXPECT_NE(Row(kBottomRow).find(" Seite 2 von 2 "), std::string::npos) << Row(kBottomRow);
    // Extra has no major tab of its own, so the opening stays under Korvid.
    EXPECT_EQ(Row(kTopLine)[static_cast<std::size_t>(k)], ' ');
    // Only the top page's window is shown.
    EXPECT_TRUE(WinIsWindowVisible(extraPage));
    EXPECT_FALSE(WinIsWindowVisible(korvidPage));
    EXPECT_FALSE(WinIsWindowVisible(avelinPage));
}

// The tab and status texts come back in the caller's buffer: whole when it
// fits with its zero, cut to fit, or only their length without a buffer.
enum class Buffer { ExactFit, OneShort, OnlyTheZero, None };

class NotebookTextTest : public NotebookTest, public ::testing::WithParamInterface<Buffer> {};

TEST_P(NotebookTextTest, QueriesFillTheBufferAsFarAsItGoes) {
    BuildSettings();
    for (ULONG msg : {BKM_QUERYTABTEXT, BKM_QUERYSTATUSLINETEXT}) {
        // Each query gets a page that has such a text: Korvid its tab text, which comes back with
        // the tilde, and Extra its status line.
        ULONG page = msg == BKM_QUERYTABTEXT ? korvid : extra;
        std::string text = msg == BKM_QUERYTABTEXT ? "~Korvid" : "Seite 2 von 2";
        ULONG size = 0;
        std::size_t copied = 0;
        // For "~Korvid", 7 characters long: ExactFit gives 8 bytes and expects all 7 back,
        // OneShort gives 7 and expects "~Korvi", OnlyTheZero gives 1 and expects an empty string.
        switch (GetParam()) {
        case Buffer::ExactFit: size = static_cast<ULONG>(text.size() + 1); copied = text.size(); break;
        case Buffer::OneShort: size = static_cast<ULONG>(text.size()); copied = text.size() - 1; break;
        case Buffer::OnlyTheZero: size = 1; copied = 0; break;
        case Buffer::None: size = 0; break;
        }
        char buffer[32];
        // A pattern that is neither text nor a zero, so that a byte the query wrote can be told
        // from one it left alone.
        std::memset(buffer, 0xCC, sizeof buffer);
        BookText bt{buffer, size};
        ULONG n = LONGFROMMR(WinSendMsg(book, msg, MPFROMLONG(page), &bt));
        if (GetParam() == Buffer::None) {
            EXPECT_EQ(n, text.size()) << msg;
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xCC) << msg;
            // Nothing was written, not even a zero, so the buffer must not be read as a string.
            continue;
        }
        EXPECT_EQ(n, copied) << msg;
        EXPECT_EQ(std::string(buffer), text.substr(0, copied)) << msg;
        // The byte right behind the size given. The largest size is 14, for the 13 characters of
        // the status text, well within the 32 bytes.
        EXPECT_EQ(static_cast<unsigned char>(buffer[size]), 0xCC) << msg;  // nothing past the buffer
    }
}

std::string BufferName(const ::testing::TestParamInfo<Buffer>& info) {
    static const char* const names[] = {"ExactFit", "OneShort", "OnlyTheZero", "None"};
    // Indexed by the enumerator's value, so the names must stay in the order of the enum.
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Buffers, NotebookTextTest,
                         ::testing::Values(Buffer::ExactFit, Buffer::OneShort, Buffer::OnlyTheZero, Buffer::None),
                         BufferName);

// What names no page, or asks what cannot be, fails and changes nothing.
struct BadCase {
    const char* name;
    ULONG msg;
    MPARAM mp1, mp2;
};

class NotebookBadTest : public NotebookTest, public ::testing::WithParamInterface<BadCase> {};

// The cases are put together before a book exists, so they cannot name real pages. This id stands
// for a page the book does not have.
constexpr ULONG kNoPage = 0x7FFFFFF0;

TEST_P(NotebookBadTest, FailsAndLeavesTheBookAsItWas) {
    BuildSettings();
    // Drops what BuildSettings logged, so that the last check sees just the effects of the bad
    // message.
    events.clear();
    // Failure is 0 for every message in the list, whether it returns a page id, a count or a
    // success flag.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, GetParam().msg, GetParam().mp1, GetParam().mp2)), 0u);
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Top(), korvid);
    EXPECT_TRUE(WinIsWindowVisible(korvidPage));
    EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NotebookBadTest,
    ::testing::Values(
        BadCase{"InsertNextToNoPage", BKM_INSERTPAGE, MPFROMLONG(kNoPage), MPFROM2SHORT(BKA_MAJOR, BKA_NEXT)},
        BadCase{"InsertMajorAndMinorAtOnce", BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_MINOR, BKA_LAST)},
        BadCase{"InsertWithoutAPlace", BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, 0)},
        BadCase{"TurnToNoPage", BKM_TURNTOPAGE, MPFROMLONG(kNoPage), nullptr},
        BadCase{"DeleteNoPage", BKM_DELETEPAGE, MPFROMLONG(kNoPage), MPFROMSHORT(BKA_SINGLE)},
        BadCase{"DeleteWithoutHow", BKM_DELETEPAGE, MPFROMLONG(kNoPage), MPFROMSHORT(0)},
        BadCase{"TabTextOfNoPage", BKM_SETTABTEXT, MPFROMLONG(kNoPage), const_cast<char*>("x")},
        BadCase{"StatusOfNoPage", BKM_SETSTATUSLINETEXT, MPFROMLONG(kNoPage), const_cast<char*>("x")},
        BadCase{"WindowOfNoPage", BKM_SETPAGEWINDOWHWND, MPFROMLONG(kNoPage), nullptr},
        BadCase{"DataOfNoPage", BKM_SETPAGEDATA, MPFROMLONG(kNoPage), MPFROMLONG(1)},
        BadCase{"NextOfNoPage", BKM_QUERYPAGEID, MPFROMLONG(kNoPage), MPFROM2SHORT(BKA_NEXT, 0)},
        BadCase{"CountFromNoPage", BKM_QUERYPAGECOUNT, MPFROMLONG(kNoPage), nullptr},
        BadCase{"DimensionsOfNothing", BKM_SETDIMENSIONS, MPFROM2SHORT(10, 2), MPFROMSHORT(0x4000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotebookTest, AWindowThatIsNoWindowOrAnothersPageIsNotAttached) {
    BuildSettings();
    EXPECT_FALSE(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(korvid), MPFROMHWND(0x7FFF0000)));
    EXPECT_FALSE(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(korvid), MPFROMHWND(book)));
    // A second notebook with a page of its own, to try out a window that is already a page of the
    // first one.
    HWND other = WinCreateWindow(HWND_DESKTOP, WC_NOTEBOOK, nullptr, 0, 0, 0, 40, 12, 0, HWND_TOP, 7, nullptr, nullptr);
    ASSERT_NE(other, 0u);
    ULONG page = LONGFROMMR(WinSendMsg(other, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST)));
    ASSERT_NE(page, 0u);
    EXPECT_FALSE(WinSendMsg(other, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page), MPFROMHWND(avelinPage)));
    // Korvid had its window before the refused attempts and must still have it after them.
    EXPECT_EQ(HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(korvid), nullptr)), korvidPage);
    WinDestroyWindow(other);
}

TEST_F(NotebookTest, KeysTurnPagesFromInsideAPageAndFromTheTabs) {
    BuildSettings();
    events.clear();
    // Top page and focus are taken together after each key, as a key may change one without the
    // other.
    struct Seen {
        ULONG top, focus;
    };
    std::vector<Seen> seen;
    auto note = [&] { seen.push_back({Top(), FocusId()}); };
    // The click puts the focus into a field, so the keys that follow reach the notebook from
    // inside a page.
    driver.Click(ID_KORVID_NAME).Do(note);
    driver.Key(VK_PAGEDOWN, KC_CTRL).Do(note);  // into the minor page, focus into its field
    driver.Key(VK_PAGEDOWN, KC_ALT).Do(note);   // to the second major page
    driver.Key(VK_PAGEDOWN, KC_CTRL).Do(note);  // the last page: stays
    driver.Key(VK_PAGEUP, KC_CTRL).Do(note);
    // Tab past the page's last tab stop comes back to the tabs.
    driver.Key(VK_TAB).Key(VK_TAB).Do(note);
    driver.Key(VK_LEFT).Do(note);   // from the minor page to its own major page
    driver.Key(VK_RIGHT).Do(note);  // the next major page, past the minor one
    driver.Key(VK_RIGHT).Do(note);  // the last tab: stays
    driver.Key(VK_LEFT).Do(note);
    driver.Key(VK_TAB).Do(note);    // into the page
    Quit();
    // The notebook is the frame's client, so this is the id FocusId gives while the tabs have the
    // focus.
    ULONG tabs = FID_CLIENT;
    // One pair for each `note` above, in the same order; a key that has nowhere to go repeats the
    // pair before it.
    std::vector<std::pair<ULONG, ULONG>> got, want = {
        {korvid, ID_KORVID_NAME}, {extra, ID_EXTRA_FIELD}, {avelin, ID_AVELIN_FIELD}, {avelin, ID_AVELIN_FIELD},
        {extra, ID_EXTRA_FIELD},  {extra, tabs},           {korvid, tabs},            {avelin, tabs},
        {avelin, tabs},           {korvid, tabs},          {korvid, ID_KORVID_NAME}};
    for (const Seen& s : seen) got.push_back({s.top, s.focus});
    EXPECT_EQ(got, want);
    std::vector<std::string> selections;
    // Leaves out what the pages log about activation and focus. Eight keys ask for a turn and two
    // of them stay where they are, so six selections remain.
    for (const auto& e : events)
        if (e.rfind("selected", 0) == 0) selections.push_back(e);
    EXPECT_EQ(selections, (std::vector<std::string>{"selected Korvid -> Extra", "selected Extra -> Avelin",
                                                    "selected Avelin -> Extra", "selected Extra -> Korvid",
                                                    "selected Korvid -> Avelin", "selected Avelin -> Korvid"}));
}

TEST_F(NotebookTest, ClicksOnTabsAndPageButtonsTurn) {
    BuildSettings();
    events.clear();
    int avelinTab = Column(kTabRow, "Avelin");
    // One past the bracket is the arrow, the middle cell of a button three cells wide.
    int prev = Column(kBottomRow, "[<]") + 1, next = Column(kBottomRow, "[>]") + 1;
    ASSERT_GT(avelinTab, 0);
    ASSERT_GT(prev, 0);
    ASSERT_GT(next, 0);
    std::vector<ULONG> tops;
    auto note = [&] { tops.push_back(Top()); };
    driver.Click(ID_KORVID_NAME);
    ClickAt(avelinTab, kTabRow);
    // Unlike a turn by key from inside a page, a click on a tab leaves the focus on the notebook
    // and not in the new page's field.
    driver.Do(note).Do([&] { EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), book); });
    ClickAt(prev, kBottomRow);
    driver.Do(note);
    ClickAt(prev, kBottomRow);
    driver.Do(note);
    ClickAt(prev, kBottomRow);  // the first page: nothing before it
    driver.Do(note);
    ClickAt(next, kBottomRow);
    driver.Do(note);
    Quit();
    EXPECT_EQ(tops, (std::vector<ULONG>{avelin, extra, korvid, korvid, extra}));
    // Five clicks but four turns: the one on the first page's back button must not report a
    // selection.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("selected", 0) == 0; }),
              4);
}

TEST_F(NotebookTest, PagesHearOfActivationAndFocusInOrder) {
    BuildSettings();
    // The clearing has to be a step too. Done directly, it would come before the click is played,
    // and the click's events would stay in the log.
    driver.Click(ID_KORVID_NAME).Do([] { events.clear(); });
    // The marks split the log into phases, so an event that comes too late shows up behind the
    // wrong mark.
    driver.Key(VK_PAGEDOWN, KC_CTRL).Do([] { Log("--"); });
    // Another window comes to the front, then this one again.
    HWND other = 0;
    driver.Do([&] {
        ULONG flags = FCF_TITLEBAR | FCF_DLGBORDER;
        // Creating a visible standard window makes it the active one, which takes focus and
        // activation from the page.
        other = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Anderes", 0, NULLHANDLE, 0, nullptr);
        Log("--");
    });
    driver.Do([&] {
        WinSetActiveWindow(HWND_DESKTOP, frame);
        Log("--");
    });
    Quit();
    // On a turn the old page loses the focus and is deactivated, the new one is activated, the
    // owner is told, and the focus moves in last. When another window comes to the front and goes
    // again, the page hears the same but the owner hears of no selection.
    EXPECT_EQ(events, (std::vector<std::string>{"Korvid field loses focus", "Korvid inactive", "Extra active",
                                                "selected Korvid -> Extra", "Extra field gains focus", "--",
                                                "Extra field loses focus", "Extra inactive", "--", "Extra active",
                                                "Extra field gains focus", "--"}));
    WinDestroyWindow(other);
}

TEST_F(NotebookTest, AWindowAttachedToTheTopPageOfAnActiveFrameIsActivatedAndTheLastGoesWithTheNotebook) {
    ULONG page = Insert("Einzig", 0, BKA_MAJOR, BKA_LAST);
    // The first page of an empty book is its top page, and the frame is active, so the window is
    // shown and activated as soon as it is attached.
    Attach(page, DLG_PAGE_KORVID, "Einzig");
    ULONG later = Insert("Später", page, BKA_MAJOR, BKA_NEXT);
    HWND laterPage = Attach(later, DLG_PAGE_AVELIN, "Später");
    EXPECT_FALSE(WinIsWindowVisible(laterPage));
    WinDestroyWindow(frame);
    // The second page was never on top and hears nothing. Destroying the notebook deactivates the
    // top page but does not count as deleting pages, so there is no "deleted" entry.
    EXPECT_EQ(events, (std::vector<std::string>{"Einzig active", "Einzig inactive"}));
}

TEST_F(NotebookTest, DeletingTheTopPageTurnsToTheNextAndTellsTheOwner) {
    BuildSettings();
    // The number must come back in the delete notice, where an owner can use it to find what
    // belongs to the page.
    WinSendMsg(book, BKM_SETPAGEDATA, MPFROMLONG(extra), MPFROMLONG(17));
    // Deletes from within a step, while Extra is on top and has the focus, so that the notebook
    // has to move both.
    driver.Click(ID_KORVID_NAME).Key(VK_PAGEDOWN, KC_CTRL).Do([&] {
        events.clear();
        EXPECT_TRUE(WinSendMsg(book, BKM_DELETEPAGE, MPFROMLONG(extra), MPFROMSHORT(BKA_SINGLE)));
    });
    Quit();
    EXPECT_EQ(Top(), avelin);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_AVELIN_FIELD));
    // The turn to Avelin is complete, focus included, before the deletion is reported.
    EXPECT_EQ(events, (std::vector<std::string>{"Extra field loses focus", "Extra inactive", "Avelin active",
                                                "selected Extra -> Avelin", "Avelin field gains focus",
                                                "deleted Extra data 17"}));
    // The window is the owner's now: hidden, not destroyed, no page's.
    EXPECT_TRUE(WinIsWindow(hab, extraPage));
    EXPECT_FALSE(WinIsWindowVisible(extraPage));
    // The gap is closed: Korvid is followed directly by Avelin.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(korvid), MPFROM2SHORT(BKA_NEXT, 0))), avelin);
}

TEST_F(NotebookTest, DeletingATabTakesItsPagesAndDeletingAllEmptiesTheBook) {
    BuildSettings();
    events.clear();
    // BKA_TAB takes the major page with the minor ones under it, here Korvid and Extra, and leaves
    // 1 of 3.
    EXPECT_TRUE(WinSendMsg(book, BKM_DELETEPAGE, MPFROMLONG(korvid), MPFROMSHORT(BKA_TAB)));
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Top(), avelin);
    // One turn past both pages, not a stop at Extra, which goes as well. No field had the focus,
    // so there are no focus events, and the data is 0 because none was set.
    EXPECT_EQ(events, (std::vector<std::string>{"Korvid inactive", "Avelin active", "selected Korvid -> Avelin",
                                                "deleted Korvid data 0", "deleted Extra data 0"}));
    events.clear();
    EXPECT_TRUE(WinSendMsg(book, BKM_DELETEPAGE, nullptr, MPFROMSHORT(BKA_ALL)));
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(Top(), 0u);
    EXPECT_FALSE(WinIsWindowVisible(avelinPage));
    // No "selected" entry, as there is no page left to turn to.
    EXPECT_EQ(events, (std::vector<std::string>{"Avelin inactive", "deleted Avelin data 0"}));
    // A page inserted into the empty book is its top page.
    ULONG again = Insert("Neu", 0, BKA_MAJOR, BKA_LAST);
    EXPECT_EQ(Top(), again);
}

TEST_F(NotebookTest, APageWindowDestroyedByItsOwnerLeavesItsPage) {
    BuildSettings();
    WinDestroyWindow(avelinPage);
    // The page no longer gives out the handle of the destroyed window, but it stays in the book
    // and can be turned to without one.
    EXPECT_EQ(HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(avelin), nullptr)), 0u);
    EXPECT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(avelin), nullptr));
    EXPECT_EQ(Top(), avelin);
}

TEST_F(NotebookTest, APageOf62By19FitsInANotebookInAFrameOn80By25) {
    // The worst case: a row of minor tabs takes a row of its own.
    ULONG first = Insert("Erste", 0, BKA_MAJOR | BKA_STATUSTEXTON, BKA_LAST);
    ULONG big = Insert("Groß", first, BKA_MINOR | BKA_STATUSTEXTON, BKA_NEXT);
    SetTab(first, "~Erste");
    // The control draws code page 850, so the literal is converted first. The temporary string
    // lives until the call is over.
    SetTab(big, "~Große Seite"_cp850.c_str());
    SetStatus(big, "Seite 2 von 2");
    HWND page = Attach(big, DLG_PAGE_BIG, "Groß");
    WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(big), nullptr);

    Rect screen{0, 0, kv::console::kColumns, kv::console::kRows};
    Rect f = ScreenRect(frame), b = ScreenRect(book), p = ScreenRect(page);
    EXPECT_TRUE(f.Inside(screen));
    EXPECT_TRUE(b.Inside(f));
    EXPECT_EQ(p.x1 - p.x0, 62);  // whole, not cut
    EXPECT_EQ(p.y1 - p.y0, 19);
    // The page lies in the page area, which BKM_CALCPAGERECT gives for the notebook's rectangle.
    RECTL area{0, 0, b.x1 - b.x0, b.y1 - b.y0};
    ASSERT_TRUE(WinSendMsg(book, BKM_CALCPAGERECT, &area, MPFROMLONG(TRUE)));
    Rect a{b.x0 + area.xLeft, b.y0 + area.yBottom, b.x0 + area.xRight, b.y0 + area.yTop};
    EXPECT_TRUE(p.Inside(a));
    RECTL back = area;
    // FALSE reckons the other way, from page area to notebook, and must give back the size started
    // from.
    ASSERT_TRUE(WinSendMsg(book, BKM_CALCPAGERECT, &back, MPFROMLONG(FALSE)));
    EXPECT_EQ(back.xRight - back.xLeft, b.x1 - b.x0);
    EXPECT_EQ(back.yTop - back.yBottom, b.y1 - b.y0);

    // On the screen: tabs, the minor tab, the page's top and bottom rows, the status line.
    int pageTop = kv::console::kRows - p.y1, pageBottom = kv::console::kRows - 1 - p.y0;
    EXPECT_EQ(pageTop, 4);
    EXPECT_NE(Row(kTabRow).find(" Erste "), std::string::npos) << Row(kTabRow);
    // The literal is split because the "e" is a hex digit and would otherwise be read as part of
    // the escape.
    EXPECT_NE(Row(3).find(" Gro\xE1" "e Seite "), std::string::npos) << Row(3);
    EXPECT_EQ(Column(pageTop, "Oben links"), p.x0);
    // "Unten rechts" has 12 characters and must end in the page's last column, so it starts 12
    // before the exclusive right edge.
    EXPECT_EQ(Column(pageBottom, "Unten rechts"), p.x1 - 12);
    EXPECT_NE(Row(kBottomRow).find(" Seite 2 von 2 "), std::string::npos) << Row(kBottomRow);
    EXPECT_EQ(pageBottom + 1, kBottomRow);
}

TEST_F(NotebookTest, ResizingTellsTheOwnerAndSizesAnAutoSizedPage) {
    ULONG page = Insert("Ganz", 0, BKA_MAJOR | BKA_AUTOPAGESIZE, BKA_LAST);
    HWND w = Attach(page, DLG_PAGE_KORVID, "Ganz");
    SWP before{}, after{};
    WinQueryWindowPos(w, &before);
    // The notebook's size inside the frame: 80 by 25 less one cell of border on each side.
    RECTL area{0, 0, 78, 23};
    WinSendMsg(book, BKM_CALCPAGERECT, &area, MPFROMLONG(TRUE));
    // With BKA_AUTOPAGESIZE the window takes the size of the whole page area, whatever size the
    // dialog was loaded with.
    EXPECT_EQ(before.cx, area.xRight - area.xLeft);
    EXPECT_EQ(before.cy, area.yTop - area.yBottom);
    events.clear();
    WinSetWindowPos(frame, 0, 0, 0, 60, 20, SWP_SIZE);
    WinQueryWindowPos(w, &after);
    // The frame goes from 80 by 25 to 60 by 20, and the page must shrink by the same 20 columns
    // and 5 rows.
    EXPECT_EQ(after.cx, before.cx - 20);
    EXPECT_EQ(after.cy, before.cy - 5);
    // One notice for one change of size.
    EXPECT_EQ(events, std::vector<std::string>{"new page size"});
}

TEST_F(NotebookTest, EnterEscapeAndCommandsOnAPageDoNotEndIt) {
    BuildSettings();
    std::vector<bool> shown;
    std::vector<ULONG> focus;
    auto note = [&] {
        // The parent of the focused field is the page's dialog, so this tells whether the page the
        // user is on is still shown.
        shown.push_back(WinIsWindowVisible(WinQueryWindow(WinQueryFocus(HWND_DESKTOP), QW_PARENT)) && Top() != 0);
        focus.push_back(FocusId());
    };
    driver.Click(ID_KORVID_NAME).Do([] { events.clear(); });
    driver.Key(VK_NEWLINE).Do(note).Key(VK_ESC).Do(note);
    // A page with a default button: Enter presses it; its command falls to the default procedure.
    driver.Key(VK_PAGEDOWN, KC_CTRL).Do([] { events.clear(); });
    driver.Key(VK_NEWLINE).Do(note);
    driver.Do([&] { EXPECT_TRUE(WinIsWindowVisible(extraPage)); });
    // Alt+F4 in a page closes the window, not the page.
    driver.Key(VK_F4, KC_ALT);
    // Loop and not Quit: the WM_QUIT that ends it has to come from Alt+F4 closing the window.
    Loop();
    EXPECT_EQ(shown, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(focus, (std::vector<ULONG>{ID_KORVID_NAME, ID_KORVID_NAME, ID_EXTRA_FIELD}));
    EXPECT_EQ(events, (std::vector<std::string>{"Extra command " + std::to_string(ID_EXTRA_SAVE)}))
        << ::testing::PrintToString(events);
    // The book still has its page on top after the window was told to close.
    EXPECT_EQ(Top(), extra);
}

class NotebookHelpTest : public NotebookTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NotebookHelpTest, HelpOnAPageAsksTheOwnerFirst) {
    BuildSettings();
    ownerShowsHelp = GetParam();
    driver.Click(ID_KORVID_NAME).Do([] { events.clear(); });
    driver.Key(VK_F1).Do([] { Log("--"); });
    // Two tabs lead from Korvid's name field past its last control to the tabs, so this F1 reaches
    // the notebook itself.
    driver.Key(VK_TAB).Key(VK_TAB).Key(VK_F1);  // on the tabs
    Quit();
    std::vector<std::string> want = {"help asked for Korvid"};
    // The page is asked only when the owner has declined, and after it. On the tabs the owner is
    // asked as well, but no page follows, whatever the owner answers.
    if (!GetParam()) want.push_back("Korvid help");
    for (const char* e : {"--", "Korvid field loses focus", "help asked for Korvid"}) want.push_back(e);
    EXPECT_EQ(events, want);
}

INSTANTIATE_TEST_SUITE_P(Owner, NotebookHelpTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("Shows") : std::string("DoesNot"); });

TEST_F(NotebookTest, MajorTabsThatDoNotFitScrollToTheCurrentOne) {
    const char* names[] = {"Allgemein", "Anzeige", "Sortieren", "Hintergrund", "Fenster", "Datei", "Symbol",
                           "~Korvid",   "~Avelin"};
    std::vector<ULONG> ids;
    for (const char* n : names) {
        // Appended one after another, so the ids are in the order of the names; the first,
        // Allgemein, stays on top.
        ids.push_back(Insert(n, 0, BKA_MAJOR, BKA_LAST));
        SetTab(ids.back(), n);
    }
    std::string row = Row(kTabRow);
    // The frame's border takes columns 0 and 79, which leaves 1 and 78 for the two ends of the tab
    // row.
    int left = 1, right = kv::console::kColumns - 2;  // the notebook's first and last columns
    EXPECT_NE(row.find(" Allgemein "), std::string::npos) << row;
    EXPECT_EQ(row.find(" Avelin "), std::string::npos) << row;
    EXPECT_EQ(row[static_cast<std::size_t>(right)], '\xAF') << row;  // »: more to the right
    EXPECT_NE(row[static_cast<std::size_t>(left)], '\xAE') << row;
    WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(ids.back()), nullptr);
    row = Row(kTabRow);
    EXPECT_NE(row.find(" Avelin "), std::string::npos) << row;
    EXPECT_EQ(row.find(" Allgemein "), std::string::npos) << row;
    EXPECT_EQ(row[static_cast<std::size_t>(left)], '\xAE') << row;  // «: more to the left
    EXPECT_NE(row[static_cast<std::size_t>(right)], '\xAF') << row;
    // Every tab in sight is whole.
    for (const char* n : names) {
        std::string shown = n[0] == '~' ? std::string(n + 1) : std::string(n);
        // Looks for the first three letters, so that a tab cut short would be found too and fail
        // the full comparison below. Tabs scrolled out of sight are passed over.
        auto at = row.find(shown.substr(0, 3));
        if (at != std::string::npos) {
            EXPECT_EQ(row.substr(at, shown.size()), shown) << row;
        }
    }
    // A click on « turns to the major page before.
    ClickAt(left, kTabRow);
    Quit();
    // Avelin was the last page, so the one before it is Korvid.
    EXPECT_EQ(Top(), ids[ids.size() - 2]);
}

}  // namespace
