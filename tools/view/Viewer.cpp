// VIEW.EXE's window (Viewer.h). The client holds the document's rows (a
// library's panels each under its title and a rule, or a text's lines),
// fitted to its width; the bottom row is the status line, the right column
// the scroll mark. F2 shows the contents in the same client instead.
#include "Viewer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#define INCL_WIN
#include "kv/book.h"
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/pm.h"
#include "os2.h"
#include "os2/errors.h"

namespace view {
namespace {

using namespace kv::literals;

constexpr const char* kClientClass = "KvView";
constexpr const char* kCaption = "VIEW";
constexpr std::size_t kMaxShownName = 60;  // of a document's name in a message
constexpr char kRule = '\xC4';
constexpr char kTrack = '\xB0';  // the scroll mark: a shaded column ...
constexpr char kThumb = '\xDB';  // ... with a block where the shown rows lie

constexpr auto kUsage =
    "Aufruf: VIEW Dokument [Thema]\n\nVIEW zeigt ein Buch oder eine Textdatei an. Ein Name ohne Pfad wird im "
    "aktuellen Verzeichnis und in den Verzeichnissen von BOOKSHELF und HELP gesucht."_cp850;
constexpr auto kCannotOpen = "Das Dokument \"%s\" kann nicht geöffnet werden."_cp850;
constexpr auto kNotFoundPath = "Die Datei ist nicht vorhanden."_cp850;
constexpr auto kNotFoundName =
    "Es steht weder im aktuellen Verzeichnis noch in einem Verzeichnis von BOOKSHELF oder HELP."_cp850;
constexpr auto kNoAccess = "Die Datei ist nicht zugänglich (Fehler %u)."_cp850;
constexpr auto kUnreadable = "Die Datei kann nicht gelesen werden (Fehler %u)."_cp850;
constexpr auto kTooLarge = "Die Datei ist größer als 4 MB."_cp850;
constexpr auto kDamaged = "Das Buch ist beschädigt (Zeile %u)."_cp850;
constexpr auto kNotText = "Die Datei ist weder ein Buch noch eine Textdatei."_cp850;
constexpr auto kNoTopic = "Das Thema \"%s\" steht nicht in diesem Dokument."_cp850;
constexpr auto kContents = "Inhalt"_cp850;
constexpr auto kEscClose = "Esc=Schließen"_cp850;
constexpr auto kEscBack = "Esc=Zurück"_cp850;
constexpr auto kF2Contents = "F2=Inhalt"_cp850;
constexpr auto kTabNext = "Tab=Nächstes Kapitel"_cp850;
constexpr auto kEnterShows = "Eingabe=Anzeigen"_cp850;

std::string Upper(std::string_view s) { return kv::Cp850Upper(s); }

std::string Trimmed(const std::string& s) {
    std::size_t begin = s.find_first_not_of(' ');
    // Past this line there is at least one other character, so find_last_not_of cannot fail. Only
    // spaces are trimmed.
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

// A name for a message: at most kMaxShownName characters.
std::string Shown(const std::string& name) {
    if (name.size() <= kMaxShownName) return name;
    // A name of 70 characters becomes its first 57 and three dots, 60 in all.
    return name.substr(0, kMaxShownName - 3) + "...";
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    // Longer text is cut at 511 characters; callers pass names through Shown first, which keeps
    // them far below that.
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

void Message(HWND owner, const std::string& text, ULONG style) {
    WinMessageBox(HWND_DESKTOP, owner, text.c_str(), kCaption, 0, style | MB_MOVEABLE);
}

// Why the document was not shown, in the user's words.
std::string WhyNot(const std::string& name, ULONG rc, const kv::book::Problem& problem) {
    std::string why;
    switch (problem.fault) {
    case kv::book::Fault::NotFound:
        // A name with a path or drive gets the short answer; the other text tells which
        // directories a bare name is searched in.
        why = name.find_first_of("\\/:") != std::string::npos ? kNotFoundPath.c_str() : kNotFoundName.c_str();
        break;
    case kv::book::Fault::CannotOpen: why = Format(kNoAccess.c_str(), static_cast<unsigned>(rc)); break;
    case kv::book::Fault::TooLarge: why = kTooLarge.c_str(); break;
    case kv::book::Fault::DamagedLibrary: why = Format(kDamaged.c_str(), static_cast<unsigned>(problem.line)); break;
    case kv::book::Fault::NotText: why = kNotText.c_str(); break;
    default: why = Format(kUnreadable.c_str(), static_cast<unsigned>(rc)); break;
    }
    return Format(kCannotOpen.c_str(), Shown(name).c_str()) + "\n\n" + why;
}

// The position after a movement key, in 0..last.
std::size_t Step(std::size_t at, USHORT vkey, std::size_t last, std::size_t page) {
    // A page jump keeps one row of the old page in view: 24 rows jump by 23. With a page of 0 or 1
    // it still moves by one.
    std::size_t jump = page > 1 ? page - 1 : 1;
    switch (vkey) {
    // The positions are unsigned, so moving up tests first; 0 - 1 would wrap to a huge row.
    case VK_UP: return at ? at - 1 : 0;
    case VK_DOWN: return std::min(at + 1, last);
    case VK_PAGEUP: return at > jump ? at - jump : 0;
    case VK_PAGEDOWN: return std::min(at + jump, last);
    case VK_HOME: return 0;
    case VK_END: return last;
    default: return std::min(at, last);
    }
}

bool IsMove(USHORT vkey) {
    return vkey == VK_UP || vkey == VK_DOWN || vkey == VK_PAGEUP || vkey == VK_PAGEDOWN || vkey == VK_HOME ||
           vkey == VK_END;
}

enum class Look { Text, Heading, Rule };

struct Row {
    std::string text;
    Look look = Look::Text;
};

// A label of the status line and the key it stands for; a click on the label is passed to Key as
// that key.
struct StatusKey {
    std::string text;
    USHORT vkey;
};

// What the client shows: rows from the top, the part of them that scrolls
// (from the row scrollFrom on, first..first+span of count), and the status line.
struct Screen {
    std::vector<Row> rows;
    std::vector<std::size_t> selectedRow;  // a row shown as selected (at most one)
    std::size_t scrollFrom = 0, count = 0, first = 0, span = 0;
    std::vector<StatusKey> keys;
    std::string where;
};

// Holds the document and the reader's place in it. Build lays the document out as rows_ for the
// current width and notes in starts_ where each section begins; top_ is an index into rows_,
// selected_ and listTop_ are indexes into the sections. Resize, GoTo, Key and Click change this
// state, and Paint draws what Picture derives from it, so the caller must invalidate the window
// after a change. There are no rows until Resize has run, so it must come before GoTo.
class Viewer {
public:
    explicit Viewer(kv::book::Document document) : doc_(std::move(document)) {}

    const kv::book::Document& Doc() const { return doc_; }

    void Resize(LONG cx, LONG cy) {
        // Line breaks depend on the width alone; a change of height needs only the clamping below.
        bool rebuild = cx != width_ || rows_.empty();
        // Row numbers change when the text is wrapped anew, so the place is kept as a section and
        // an offset in it. With starts 0 and 40, row 45 is section 1, offset 5; if that section
        // then starts at 55, the view goes to row 60.
        std::size_t section = SectionAt(top_);
        std::size_t offset = starts_.empty() ? top_ : top_ - starts_[section];
        width_ = std::max<LONG>(cx, 0);
        height_ = std::max<LONG>(cy, 0);
        if (rebuild) {
            Build();
            top_ = starts_.empty() ? 0 : starts_[std::min(section, starts_.size() - 1)] + offset;
        }
        // A taller window lowers the last possible top: for 100 rows, growing from 24 to 50
        // visible rows takes it from 76 to 50.
        top_ = ClampTop(top_);
        listTop_ = Follow(listTop_, selected_, ListRows());
    }

    // The topic's place; false when the document does not have it.
    bool GoTo(const std::string& topic) {
        std::string want = Upper(Trimmed(topic));
        // No topic counts as found: the view stays where it is and ShowDocument reports nothing.
        if (want.empty()) return true;
        if (doc_.kind == kv::book::Kind::Library) {
            // Panels go first; the search through the rows is the fallback for a library and the
            // only way for a text.
            if (auto section = FindSection(want)) {
                top_ = ClampTop(starts_[*section]);
                return true;
            }
        }
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            if (Upper(rows_[row].text).find(want) != std::string::npos) {
                // Near the end the clamp wins, so the row found may stand below the top of the
                // window.
                top_ = ClampTop(row);
                return true;
            }
        }
        return false;
    }

    // True when the key was the viewer's.
    bool Key(USHORT fs, USHORT chr, USHORT vkey, HWND client) {
        // Releases are reported as handled, so that they do not go on to the default procedure.
        if (fs & KC_KEYUP) return true;
        bool virtualKey = (fs & KC_VIRTUALKEY) != 0;
        if (fs & (KC_CTRL | KC_ALT)) {
            // Ctrl+Home and Ctrl+End are Home and End; the rest is the frame's (Alt+F4, Ctrl+Esc).
            if (!virtualKey || (fs & KC_ALT) || (vkey != VK_HOME && vkey != VK_END)) return false;
        }
        if (!virtualKey) {
            // Letters jump only in the contents, and the test against ' ' leaves out the space and
            // control codes. In the document view characters are taken without effect.
            if (contents_ && (fs & KC_CHAR) && chr > ' ') Jump(static_cast<char>(chr));
            return true;
        }
        // Tested before the contents get the key, so F3 closes from either view, while Esc in the
        // contents only leads back.
        if (vkey == VK_F3) {
            WinPostMsg(client, WM_CLOSE, nullptr, nullptr);
            return true;
        }
        if (contents_) return ContentsKey(vkey);
        if (IsMove(vkey)) {
            // The limit is MaxTop, not the last row, so End shows a full last page.
            top_ = Step(top_, vkey, MaxTop(), Visible());
        } else if (vkey == VK_TAB) {
            NextSection();
        } else if (vkey == VK_BACKTAB) {
            PreviousSection();
        } else if (vkey == VK_F2 && doc_.kind == kv::book::Kind::Library && !starts_.empty()) {
            // The list opens with the section being read selected and scrolled into view.
            contents_ = true;
            selected_ = SectionAt(top_);
            listTop_ = Follow(listTop_, selected_, ListRows());
        } else if (vkey == VK_ESC) {
            WinPostMsg(client, WM_CLOSE, nullptr, nullptr);
        } else {
            return vkey != VK_F12 && vkey != VK_F1;  // the task list and help: the frame's
        }
        return true;
    }

    // A click (left button) at a cell of the client.
    void Click(LONG x, LONG y, bool twice, HWND client) {
        // Rows count from the bottom in Presentation Manager, so y 0 is the status line.
        if (y == 0) {
            // The columns come from the same function that Paint uses. "Esc=Schließen" starts at
            // column 1 and has 13 characters, so columns 1 to 13 act as Esc.
            for (const auto& [left, key] : StatusPlaces()) {
                if (x >= left && x < left + static_cast<LONG>(key.text.size())) {
                    Key(KC_VIRTUALKEY, 0, key.vkey, client);
                    break;
                }
            }
            return;
        }
        Screen s = Picture();
        // Turns the row over to count from the top: with a height of 25, y 24 is row 0 and y 1 is
        // row 23.
        std::size_t row = static_cast<std::size_t>(height_ - 1 - y);
        // The heading and rule of the contents, which do not scroll, take no clicks.
        if (row < s.scrollFrom || row >= s.scrollFrom + s.span) return;
        if (x == width_ - 1 && s.count > s.span) {
            // A click above the block pages up, one below it pages down, and one on it does
            // nothing.
            std::size_t thumb = s.scrollFrom + ThumbRow(s.first, s.count, s.span);
            if (row != thumb) Key(KC_VIRTUALKEY, 0, row < thumb ? VK_PAGEUP : VK_PAGEDOWN, client);
            return;
        }
        if (!contents_) return;
        // With listTop_ 5 a click on row 4 means section 5 + (4 - 2) = 7, as two rows are the
        // heading and rule.
        std::size_t at = listTop_ + (row - s.scrollFrom);
        if (at >= starts_.size()) return;
        selected_ = at;
        // One click selects, a double click opens the section.
        if (twice) Show(at);
    }

    void Paint(HWND client) {
        RECTL r;
        HPS hps = WinBeginPaint(client, 0, &r);
        unsigned char text = kv::pm::AttrOf(SYSCLR_HELPTEXT, SYSCLR_HELPBACKGROUND);
        unsigned char heading = kv::pm::AttrOf(SYSCLR_HELPHILITE, SYSCLR_HELPBACKGROUND);
        // Keeps the background half of the text's attribute and replaces the foreground half with
        // 8.
        unsigned char rule = static_cast<unsigned char>((text & 0xF0) | 0x08);
        unsigned char selection = kv::pm::AttrOf(SYSCLR_MENUHILITE, SYSCLR_MENUHILITEBGND);
        unsigned char status = kv::pm::AttrOf(SYSCLR_MENUTEXT, SYSCLR_MENU);
        RECTL all{0, 0, width_, height_};
        // The whole client is cleared and drawn each time, whatever part needs it, so short rows
        // need no clearing of their own.
        kv::pm::FillCells(hps, all, ' ', text);
        Screen s = Picture();
        LONG room = static_cast<LONG>(TextWidth());
        for (std::size_t i = 0; i < s.rows.size(); ++i) {
            LONG y = height_ - 1 - static_cast<LONG>(i);
            const Row& row = s.rows[i];
            unsigned char attr = row.look == Look::Heading ? heading : row.look == Look::Rule ? rule : text;
            if (std::find(s.selectedRow.begin(), s.selectedRow.end(), i) != s.selectedRow.end()) {
                attr = selection;
                // The bar runs the full width up to the scroll column, not just under the title.
                kv::pm::FillCells(hps, RECTL{0, y, width_ - 1, y + 1}, ' ', attr);
            }
            // Picture leaves the titles of the contents uncut, so they are fitted here.
            LONG n = std::min<LONG>(static_cast<LONG>(row.text.size()), room);
            if (n > 0) kv::pm::DrawCells(hps, 1, y, row.text.data(), n, attr);
        }
        if (s.count > s.span && s.span > 0) {
            std::size_t thumb = ThumbRow(s.first, s.count, s.span);
            for (std::size_t t = 0; t < s.span; ++t)
                kv::pm::DrawCells(hps, width_ - 1, height_ - 1 - static_cast<LONG>(s.scrollFrom + t),
                                  t == thumb ? &kThumb : &kTrack, 1, text);
        }
        // Goes with Visible, which grants a row to the text only if one is left for the status
        // line.
        if (height_ >= 2) {
            kv::pm::FillCells(hps, RECTL{0, 0, width_, 1}, ' ', status);
            LONG end = 0;
            for (const auto& [left, key] : StatusPlaces()) {
                kv::pm::DrawCells(hps, left, 0, key.text.data(), static_cast<LONG>(key.text.size()), status);
                end = left + static_cast<LONG>(key.text.size());
            }
            LONG x = width_ - 1 - static_cast<LONG>(s.where.size());
            // The position stands at the right edge and is left out unless two blank columns
            // remain between it and the last label.
            if (!s.where.empty() && x > end + 1)
                kv::pm::DrawCells(hps, x, 0, s.where.data(), static_cast<LONG>(s.where.size()), status);
        }
        WinEndPaint(hps);
    }

private:
    // One row goes to the status line: a height of 25 shows 24.
    std::size_t Visible() const { return height_ > 1 ? static_cast<std::size_t>(height_ - 1) : 0; }
    // The heading and the rule take two more rows. The minimum of 1 gives Step and Follow a page
    // to work with in a tiny window.
    std::size_t ListRows() const { return Visible() > 2 ? Visible() - 2 : 1; }
    // Column 0 is a margin, the last column the scroll mark, and the one before it stays blank: a
    // width of 80 leaves 77, columns 1 to 77.
    std::size_t TextWidth() const { return width_ > 3 ? static_cast<std::size_t>(width_ - 3) : 0; }
    std::size_t MaxTop() const { return rows_.size() > Visible() ? rows_.size() - Visible() : 0; }
    std::size_t ClampTop(std::size_t top) const { return std::min(top, MaxTop()); }

    // Scrolls no further than needed to show the selected row. With top 0 and 22 rows, selecting
    // 30 gives 30 - 22 + 1 = 9, so rows 9 to 30 are shown.
    static std::size_t Follow(std::size_t top, std::size_t selected, std::size_t rows) {
        if (selected < top) return selected;
        if (rows && selected >= top + rows) return selected - rows + 1;
        return top;
    }

    static std::size_t ThumbRow(std::size_t first, std::size_t count, std::size_t span) {
        std::size_t hidden = count > span ? count - span : 0;
        if (!hidden || span <= 1) return 0;
        // Scales the hidden rows to the places of the block. For 100 rows and a span of 24, 76 are
        // hidden: first 38 gives 38 * 23 / 76 = 11, first 76 gives 23. Rounding down keeps the
        // block off the bottom until the end is reached.
        return std::min(first, hidden) * (span - 1) / hidden;
    }

    // The section the row belongs to.
    std::size_t SectionAt(std::size_t row) const {
        // Needs starts_ in rising order, which Build provides. With starts 0, 40 and 90, row 45
        // finds 90 as the first start after it, so the section is 1. Without any sections the
        // answer is 0.
        auto after = std::upper_bound(starts_.begin(), starts_.end(), row);
        return after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin() - 1);
    }

    void Build() {
        rows_.clear();
        starts_.clear();
        std::size_t width = TextWidth();
        bool library = doc_.kind == kv::book::Kind::Library;
        for (std::size_t i = 0; i < doc_.sections.size(); ++i) {
            // The blank row is added before the start is noted, so it belongs to the section above
            // and a jump lands on the title.
            if (library && i > 0) rows_.emplace_back();
            starts_.push_back(rows_.size());
            if (library) {
                std::string title = doc_.sections[i].title.substr(0, width);
                rows_.push_back(Row{title, Look::Heading});
                // As long as the title after cutting, so the rule matches what is shown.
                rows_.push_back(Row{std::string(title.size(), kRule), Look::Rule});
            }
            for (std::string& line : doc_.Lines(i, width)) rows_.push_back(Row{std::move(line), Look::Text});
        }
    }

    // A panel by number, name, title or index term (each without case).
    std::optional<std::size_t> FindSection(const std::string& want) const {
        const auto& sections = doc_.sections;
        // The limit of five digits keeps stoul in range, and want must not be empty, which GoTo
        // ensures. A number that no panel has goes on to the names and titles.
        if (want.find_first_not_of("0123456789") == std::string::npos && want.size() <= 5) {
            unsigned long number = std::stoul(want);
            for (std::size_t i = 0; i < sections.size(); ++i)
                if (sections[i].number == number) return i;
        }
        for (std::size_t i = 0; i < sections.size(); ++i)
            if (!sections[i].name.empty() && Upper(sections[i].name) == want) return i;
        // The title and the terms: equal, else beginning with it, else holding it.
        for (int how = 0; how < 3; ++how) {
            // Each pass goes through all sections before a looser one begins. For "INDEX" a late
            // panel titled "Index" therefore wins over an earlier "Indexdatei".
            for (std::size_t i = 0; i < sections.size(); ++i) {
                std::vector<std::string> names = sections[i].indexTerms;
                names.push_back(sections[i].title);
                for (const std::string& name : names) {
                    std::string upper = Upper(name);
                    std::size_t at = upper.find(want);
                    if ((how == 0 && upper == want) || (how == 1 && at == 0) || (how == 2 && at != std::string::npos))
                        return i;
                }
            }
        }
        return std::nullopt;
    }

    void NextSection() {
        std::size_t section = SectionAt(top_);
        // In the last section the view stays where it is.
        if (section + 1 < starts_.size()) top_ = ClampTop(starts_[section + 1]);
    }

    void PreviousSection() {
        if (starts_.empty()) return;
        std::size_t section = SectionAt(top_);
        // Inside a section the first step goes to its start, the next to the section before: with
        // starts 0 and 40, row 45 leads to 40, then to 0. Both lie at or above top_, so no
        // clamping is needed.
        if (top_ > starts_[section])
            top_ = starts_[section];
        else if (section > 0)
            top_ = starts_[section - 1];
    }

    bool ContentsKey(USHORT vkey) {
        // Without sections, size() - 1 would wrap, so the limit is 0.
        std::size_t last = starts_.empty() ? 0 : starts_.size() - 1;
        if (IsMove(vkey)) {
            selected_ = Step(selected_, vkey, last, ListRows());
            listTop_ = Follow(listTop_, selected_, ListRows());
        } else if (vkey == VK_NEWLINE || vkey == VK_ENTER) {
            Show(selected_);
        } else if (vkey == VK_ESC || vkey == VK_F2) {
            contents_ = false;
        } else {
            // As in Key, F1 and F12 are passed on and other keys are swallowed.
            return vkey != VK_F12 && vkey != VK_F1;
        }
        return true;
    }

    // A letter in the contents: the next title that begins with it.
    void Jump(char typed) {
        char want = kv::Cp850ToUpper(typed);
        // Starts behind the selection and wraps round: from 2 of 5 it tries 3, 4, 0, 1 and 2, so
        // repeating a letter walks through all titles that begin with it. Without sections the
        // loop does not run, which also avoids the division by zero.
        for (std::size_t step = 1; step <= doc_.sections.size(); ++step) {
            std::size_t at = (selected_ + step) % doc_.sections.size();
            const std::string& title = doc_.sections[at].title;
            if (!title.empty() && kv::Cp850ToUpper(title.front()) == want) {
                selected_ = at;
                listTop_ = Follow(listTop_, selected_, ListRows());
                return;
            }
        }
    }

    // Only top_ and the view change; an index past the last section just closes the contents.
    void Show(std::size_t section) {
        if (section < starts_.size()) top_ = ClampTop(starts_[section]);
        contents_ = false;
    }

    // Computed afresh from the state for Paint, Click and StatusPlaces, so what is drawn and what
    // a click hits agree.
    Screen Picture() const {
        Screen s;
        if (contents_) {
            std::string heading = std::string(kContents.c_str()).substr(0, TextWidth());
            s.rows.push_back(Row{heading, Look::Heading});
            s.rows.push_back(Row{std::string(heading.size(), kRule), Look::Rule});
            s.scrollFrom = 2;
            s.count = doc_.sections.size();
            s.first = listTop_;
            s.span = Visible() > 2 ? Visible() - 2 : 0;
            for (std::size_t i = listTop_; i < s.count && i < listTop_ + s.span; ++i) {
                // The size before the push is the index the row is about to get in rows, which is
                // what Paint compares.
                if (i == selected_) s.selectedRow.push_back(s.rows.size());
                s.rows.push_back(Row{doc_.sections[i].title, Look::Text});
            }
            s.keys = {{kEscBack.c_str(), VK_ESC}, {kEnterShows.c_str(), VK_NEWLINE}};
            s.where = "Kapitel " + std::to_string(selected_ + 1) + " von " + std::to_string(s.count);
            return s;
        }
        s.count = rows_.size();
        s.first = top_;
        s.span = Visible();
        for (std::size_t i = top_; i < rows_.size() && i < top_ + s.span; ++i) s.rows.push_back(rows_[i]);
        // Order matters: StatusPlaces drops labels from the end when the window is narrow, so Esc
        // stays longest.
        s.keys = {{kEscClose.c_str(), VK_ESC}};
        if (doc_.kind == kv::book::Kind::Library && !starts_.empty()) s.keys.push_back({kF2Contents.c_str(), VK_F2});
        if (starts_.size() > 1) s.keys.push_back({kTabNext.c_str(), VK_TAB});
        // Given only when something is hidden: top_ 0 with 24 of 100 rows reads "Zeilen 1-24 von
        // 100".
        if (s.count > s.span) {
            std::size_t last = std::min(top_ + s.span, s.count);
            s.where = "Zeilen " + std::to_string(top_ + 1) + "-" + std::to_string(last) + " von " + std::to_string(s.count);
        }
        return s;
    }

    // The keys of the status line with their columns.
    std::vector<std::pair<LONG, StatusKey>> StatusPlaces() const {
        std::vector<std::pair<LONG, StatusKey>> places;
        LONG x = 1;
        for (StatusKey& key : Picture().keys) {
            LONG n = static_cast<LONG>(key.text.size());
            // Stops at the first label that does not fit. Two blank columns separate labels, so
            // one of 13 characters at column 1 puts the next at 16.
            if (x + n > width_) break;
            places.emplace_back(x, std::move(key));
            x += n + 2;
        }
        return places;
    }

    kv::book::Document doc_;
    LONG width_ = 0, height_ = 0;
    std::vector<Row> rows_;
    std::vector<std::size_t> starts_;  // the first row of each section
    std::size_t top_ = 0;              // the first row shown
    // While set, keys and clicks work on the list; top_ is left alone, so Esc returns to the same
    // place.
    bool contents_ = false;
    std::size_t selected_ = 0, listTop_ = 0;  // in the contents
};

// Null until ShowDocument stores the pointer and again before the window is destroyed, so
// ClientProc tests it before use.
Viewer* ViewerOf(HWND client) { return static_cast<Viewer*>(WinQueryWindowPtr(client, QWL_USER)); }

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Viewer* viewer = ViewerOf(hwnd);
    switch (msg) {
    case WM_SIZE:
        if (viewer) viewer->Resize(SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        return nullptr;
    case WM_PAINT:
        if (!viewer) break;
        viewer->Paint(hwnd);
        return nullptr;
    case WM_CHAR:
        // Keys that Key declines fall through to the default procedure.
        if (viewer && viewer->Key(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), hwnd)) {
            WinInvalidateRect(hwnd, nullptr, FALSE);
            return MRFROMLONG(TRUE);
        }
        break;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
        WinSetFocus(HWND_DESKTOP, hwnd);
        if (viewer) {
            // The macros give unsigned halves; the cast restores the sign of coordinates outside
            // the window.
            viewer->Click(static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)),
                          msg == WM_BUTTON1DBLCLK, hwnd);
            WinInvalidateRect(hwnd, nullptr, FALSE);
        }
        return MRFROMLONG(TRUE);
    // The window is not destroyed here: WM_QUIT ends the loop in ShowDocument, which then cleans
    // up in its own order.
    case WM_CLOSE: WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr); return nullptr;
    default: break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::string TopicOf(const std::vector<std::string>& args) {
    std::string topic;
    // args[0] is the document; the words after it are joined by spaces, so a topic of several
    // words needs no quotes.
    for (std::size_t i = 1; i < args.size(); ++i) topic += (topic.empty() ? "" : " ") + args[i];
    return topic;
}

int ShowDocument(HAB hab, const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) {
        Message(HWND_DESKTOP, kUsage.c_str(), MB_OK | MB_ERROR);
        return 1;
    }
    kv::book::Document doc;
    kv::book::Problem problem;
    if (ULONG rc = kv::book::Open(args[0], doc, &problem); rc != NO_ERROR) {
        Message(HWND_DESKTOP, WhyNot(args[0], rc, problem), MB_OK | MB_ERROR);
        return 1;
    }
    // The extra bytes of each window hold the viewer's pointer, stored at QWL_USER.
    if (!WinRegisterClass(hab, kClientClass, ClientProc, CS_SIZEREDRAW, sizeof(void*))) return 1;
    // Lives on this stack frame, which outlasts the message loop; the window only borrows it.
    Viewer viewer(std::move(doc));
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_TASKLIST;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kClientClass, viewer.Doc().title.c_str(), 0, NULLHANDLE,
                                    kFrameId, &client);
    if (!frame) return 1;
    WinSetWindowPtr(client, QWL_USER, &viewer);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, kv::console::kColumns, kv::console::kRows, SWP_MOVE | SWP_SIZE);
    RECTL inside{0, 0, 0, 0};
    WinQueryWindowRect(client, &inside);
    // Size messages sent before the pointer was stored did not reach the viewer, so the first
    // layout is made here. GoTo needs its rows.
    viewer.Resize(inside.xRight, inside.yTop);
    std::string topic = TopicOf(args);
    // Looked up before the window is shown, so the first picture already stands at the topic.
    bool found = viewer.GoTo(topic);
    WinShowWindow(frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, frame);
    SWCNTRL entry{};
    entry.hwnd = frame;
    entry.uchVisibility = SWL_VISIBLE;
    entry.fbJump = SWL_JUMPABLE;
    // The title field has a fixed size; snprintf cuts a longer title and ends it with a null.
    std::snprintf(entry.szSwtitle, sizeof entry.szSwtitle, "%s", viewer.Doc().title.c_str());
    HSWITCH sw = WinAddSwitchEntry(&entry);
    // A missing topic is no failure: the document is already on the screen behind the message.
    if (!found) Message(frame, Format(kNoTopic.c_str(), Shown(topic).c_str()), MB_OK | MB_INFORMATION);
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
    if (sw) WinRemoveSwitchEntry(sw);
    // Destroying the window can send it more messages; with the pointer cleared they no longer
    // reach the viewer.
    WinSetWindowPtr(client, QWL_USER, nullptr);
    WinDestroyWindow(frame);
    return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) return 1;
    int result = ShowDocument(hab, args);
    // Undone in reverse order: the queue was made under hab and goes before it.
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return result;
}

}  // namespace view
