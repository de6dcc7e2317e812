// The statements of a resource script, read from the preprocessed lines.
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "kv/cp850.h"
#include "os2/pmwin.h"
#include "rc/compiler.h"

namespace kv::rc {
namespace {

using kv::res::DialogItem;
using kv::res::MenuItemTemplate;

// Bounds the recursion between MenuItems and MenuItem. The menu itself is level 1, so a submenu at
// level 32 is accepted and one at level 33 is not.
constexpr int kMaxMenuDepth = 32;
constexpr std::size_t kMaxCount = 0xFFFF;  // items of a level are counted in 16 bits

std::string StandardClass(PSZ wc) {
    // A WC_ constant is a number dressed as a pointer; its low 16 bits name the class, so
    // 0xFFFF0003 gives "#3".
    return "#" + std::to_string(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wc)) & 0xFFFF);
}

// The controls with a keyword of their own: their class and default style;
// a style given in the script is ORed onto it.
struct Shorthand {
    const char* keyword;
    PSZ windowClass;
    ULONG style;
};
const Shorthand kShorthands[] = {
    {"LTEXT", WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP | WS_GROUP | WS_VISIBLE},
    {"RTEXT", WC_STATIC, SS_TEXT | DT_RIGHT | DT_TOP | WS_GROUP | WS_VISIBLE},
    {"CTEXT", WC_STATIC, SS_TEXT | DT_CENTER | DT_TOP | WS_GROUP | WS_VISIBLE},
    {"GROUPBOX", WC_STATIC, SS_GROUPBOX | WS_GROUP | WS_VISIBLE},
    {"PUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
    {"DEFPUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE},
    {"CHECKBOX", WC_BUTTON, BS_CHECKBOX | WS_TABSTOP | WS_VISIBLE},
    {"AUTOCHECKBOX", WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE},
    {"RADIOBUTTON", WC_BUTTON, BS_RADIOBUTTON | WS_TABSTOP | WS_VISIBLE},
    {"AUTORADIOBUTTON", WC_BUTTON, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE},
    {"ENTRYFIELD", WC_ENTRYFIELD, ES_LEFT | ES_MARGIN | WS_TABSTOP | WS_VISIBLE},
    {"MLE", WC_MLE, WS_TABSTOP | WS_VISIBLE},
    {"COMBOBOX", WC_COMBOBOX, WS_TABSTOP | WS_VISIBLE},
    {"LISTBOX", WC_LISTBOX, WS_TABSTOP | WS_VISIBLE},
    {"NOTEBOOK", WC_NOTEBOOK, WS_TABSTOP | WS_VISIBLE},
};
constexpr ULONG kIconStyle = SS_ICON | WS_GROUP | WS_VISIBLE;
// Unlike the defaults of the controls this has no WS_VISIBLE; a script that wants it adds it in
// the style list.
constexpr ULONG kDialogStyle = FS_NOBYTEALIGN | FS_DLGBORDER | WS_CLIPSIBLINGS | WS_SAVEBITS;
// Menu item styles that are not text: with one of them MIS_TEXT is no default.
constexpr std::int64_t kNotText = MIS_SEPARATOR | MIS_BITMAP | MIS_OWNERDRAW;

// These words are read past and leave no trace in the compiled resource.
constexpr const char* kLoadOptions[] = {"PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE", "DISCARDABLE"};

// A style list: items ORed together, `NOT item` removes bits from the defaults.
struct StyleList {
    std::int64_t set = 0;
    std::int64_t cleared = 0;
    // Clearing comes last, so NOT wins wherever it stands in the list: defaults 5, set 2 and
    // cleared 1 give 6.
    std::int64_t Apply(std::int64_t defaults) const { return (defaults | set) & ~cleared; }
};

// Reads the script by recursive descent, one method for each construct. The constructor lexes all
// lines into one token list, so line ends mean nothing to the grammar and serve only for messages.
// Run then reads statement after statement; each builds its resources and hands them to Add. The
// first fault leaves by exception with the result half filled, and Compile clears it.
class Parser {
public:
    // Members are built in the order of their declaration, so tokens_ must stay before in_, which
    // keeps a reference to it. That reference lets the list be filled after the cursor is made.
    // The preprocessed script must outlive the parser, since the locator and the evaluator both
    // refer to it.
    Parser(const Preprocessed& pp, Script& out)
        : pp_(pp), out_(out), in_(tokens_, [this](int line) { return pp_.Locate(line); }), eval_(pp.macros) {
        for (std::size_t i = 0; i < pp.lines.size(); ++i)
            LexLine(pp.lines[i].text, static_cast<int>(i), pp.Locate(static_cast<int>(i)), tokens_);
    }

    void Run() {
        while (!in_.AtEnd()) Statement();
        // Orders by type and then by id. Add has refused duplicates, so no two elements are equal
        // and the result does not depend on the order of the statements.
        std::sort(out_.resources.begin(), out_.resources.end(), [](const Resource& a, const Resource& b) {
            return std::pair(a.type, a.id) < std::pair(b.type, b.id);
        });
    }

private:
    void Statement() {
        const Token& t = in_.Peek();
        // The keyword is only looked at here; each statement's method takes it itself, so that
        // Start can still record its location.
        if (t.kind != TokenKind::Identifier) in_.Fail("expected a resource statement, found " + Describe(t));
        if (t.text == "DLGTEMPLATE") return DlgTemplate();
        if (t.text == "MENU") return Menu();
        if (t.text == "STRINGTABLE") return StringTable(RT_STRING);
        if (t.text == "MESSAGETABLE") return StringTable(RT_MESSAGE);
        if (t.text == "HELPTABLE") return HelpTable();
        if (t.text == "HELPSUBTABLE") return HelpSubtable();
        if (t.text == "POINTER" || t.text == "ICON") return Glyph();
        in_.Fail("unknown statement " + t.text);
    }

    // ---- Resources ----

    void DlgTemplate() {
        Resource r = Start(RT_DIALOG);
        // This id names the resource. The frame window has an id of its own, read in Dialog.
        r.id = Id("dialog id");
        LoadOptions();
        Begin();
        if (!in_.AtWord("DIALOG")) in_.Fail("expected DIALOG, found " + Describe(in_.Peek()));
        Dialog(r.dialog.frame);
        End();
        Add(std::move(r));
    }

    void Dialog(DialogItem& frame) {
        in_.Next();
        frame.className = StandardClass(WC_FRAME);
        frame.text = Text("dialog title");
        in_.Expect(",");
        frame.id = WindowId("dialog id");
        Rectangle(frame);
        frame.style = kDialogStyle;
        // The lists go by position: the first is the window style, the second the frame flags,
        // which have no defaults. Flags can therefore be given only after a style.
        if (in_.Accept(",")) frame.style = Style32(Styles(), kDialogStyle);
        if (in_.Accept(",")) frame.frameFlags = Style32(Styles(), 0);
        PresParams(frame);
        // The block of controls is optional; without it the frame has no children.
        if (!AtBegin()) return;
        Begin();
        while (!AtBlockEnd()) {
            // Tested before the push, so 65535 controls are accepted and one more is not.
            if (frame.children.size() == kMaxCount) in_.Fail("a dialog holds at most 65535 controls");
            frame.children.push_back(Control());
        }
        End();
    }

    DialogItem Control() {
        const Token& t = in_.Peek();
        if (t.kind != TokenKind::Identifier) in_.Fail("expected a control, found " + Describe(t));
        DialogItem item;
        if (t.text == "CONTROL") {
            in_.Next();
            item.text = Text("control text");
            in_.Expect(",");
            item.id = WindowId("control id");
            Rectangle(item);
            in_.Expect(",");
            item.className = WindowClass();
            // CONTROL brings no default style, so the script names each bit it wants, WS_VISIBLE
            // included.
            if (in_.Accept(",")) item.style = Style32(Styles(), 0);
        } else if (t.text == "ICON") {
            in_.Next();
            item.className = StandardClass(WC_STATIC);
            // An icon control has an id where the others have a text; it is stored as text, so id
            // 5 becomes "#5".
            item.text = "#" + std::to_string(Id("icon id"));
            in_.Expect(",");
            item.id = WindowId("control id");
            Rectangle(item);
            item.style = kIconStyle;
            if (in_.Accept(",")) item.style = Style32(Styles(), kIconStyle);
        } else {
            // The shorthands share one form: text, id, rectangle, optional style. The text is
            // required even for a LISTBOX. The style list works on the keyword's defaults, so NOT
            // WS_TABSTOP on a PUSHBUTTON removes just that bit.
            const Shorthand* s = FindShorthand(t.text);
            if (!s) in_.Fail("unknown control " + t.text);
            in_.Next();
            item.className = StandardClass(s->windowClass);
            item.text = Text("control text");
            in_.Expect(",");
            item.id = WindowId("control id");
            Rectangle(item);
            item.style = s->style;
            if (in_.Accept(",")) item.style = Style32(Styles(), s->style);
        }
        PresParams(item);
        return item;
    }

    void Menu() {
        Resource r = Start(RT_MENU);
        r.id = Id("menu id");
        LoadOptions();
        MenuItems(r.menu.items, 1);
        Add(std::move(r));
    }

    // Reads one level of a menu, from its BEGIN to its END. MenuItem calls back here for a submenu
    // with the depth raised by one.
    void MenuItems(std::vector<MenuItemTemplate>& items, int depth) {
        if (depth > kMaxMenuDepth) in_.Fail("submenus nest too deep");
        Begin();
        while (!AtBlockEnd()) {
            if (items.size() == kMaxCount) in_.Fail("a menu holds at most 65535 items");
            items.push_back(MenuItem(depth));
        }
        End();
    }

    MenuItemTemplate MenuItem(int depth) {
        MenuItemTemplate item;
        bool submenu = in_.AtWord("SUBMENU");
        if (!submenu && !in_.AtWord("MENUITEM")) in_.Fail("expected MENUITEM or SUBMENU, found " + Describe(in_.Peek()));
        in_.Next();
        // A separator ends here: it takes no text, id or style list. SUBMENU does not reach this
        // test, so a submenu cannot be a separator.
        if (!submenu && in_.Accept("SEPARATOR")) {
            item.style = MIS_SEPARATOR;
            return item;
        }
        item.text = Text("menu text");
        in_.Expect(",");
        item.id = MenuId();
        StyleList styles;
        if (in_.Accept(",")) styles = Styles();
        // Only bits that are set count here: MIS_BITMAP in the list drops the MIS_TEXT default,
        // while NOT MIS_BITMAP keeps it.
        std::int64_t defaults = (styles.set & kNotText) ? 0 : MIS_TEXT;
        if (submenu) defaults |= MIS_SUBMENU;
        item.style = Style16(styles, defaults, "menu style");
        if (in_.Accept(",")) item.attribute = Style16(Styles(), 0, "menu attribute");
        // The block comes after the optional style and attribute, and a submenu must have one.
        if (submenu) MenuItems(item.submenu, depth + 1);
        return item;
    }

    void StringTable(std::uint16_t type) {
        in_.Next();
        LoadOptions();
        Begin();
        while (!AtBlockEnd()) {
            // Each line of the table becomes a resource of its own, with its own location for the
            // duplicate message. An empty table adds nothing.
            Resource r;
            r.type = type;
            r.where = in_.Where();
            r.id = Id(type == RT_STRING ? "string id" : "message id");
            // The comma between id and text is optional.
            in_.Accept(",");
            r.text = Text(type == RT_STRING ? "string" : "message");
            Add(std::move(r));
        }
        End();
    }

    void HelpTable() {
        Resource r = Start(RT_HELPTABLE);
        r.id = Id("help table id");
        LoadOptions();
        Begin();
        while (!AtBlockEnd()) {
            if (r.helpTable.size() == kMaxCount) in_.Fail("a help table holds at most 65535 items");
            if (!in_.Accept("HELPITEM")) in_.Fail("expected HELPITEM, found " + Describe(in_.Peek()));
            kv::res::HelpTableEntry e;
            e.windowId = Id("window id");
            in_.Expect(",");
            e.subtableId = Id("help subtable id");
            in_.Expect(",");
            e.extendedPanel = Id("extended help panel");
            r.helpTable.push_back(e);
        }
        End();
        Add(std::move(r));
    }

    void HelpSubtable() {
        Resource r = Start(RT_HELPSUBTABLE);
        r.id = Id("help subtable id");
        // SUBITEMSIZE and the load options may come in any order and repeatedly. The first other
        // token ends the loop and is left for Begin to judge.
        for (;;) {
            if (in_.Accept("SUBITEMSIZE")) {
                Location at = in_.Where();
                std::int64_t size = eval_.Expression(in_);
                if (size != 2) Fail(at, "SUBITEMSIZE " + std::to_string(size) + " is not supported: items are 2 words");
            } else if (!AcceptLoadOption()) {
                break;
            }
        }
        Begin();
        while (!AtBlockEnd()) {
            if (r.helpSubtable.size() == kMaxCount) in_.Fail("a help subtable holds at most 65535 items");
            if (!in_.Accept("HELPSUBITEM")) in_.Fail("expected HELPSUBITEM, found " + Describe(in_.Peek()));
            kv::res::HelpSubtableEntry e;
            e.itemId = Id("item id");
            in_.Expect(",");
            e.panel = Id("help panel");
            r.helpSubtable.push_back(e);
        }
        End();
        Add(std::move(r));
    }

    void Glyph() {
        Resource r = Start(RT_POINTER);
        r.id = Id("pointer id");
        LoadOptions();
        Location at = in_.Where();
        r.text = Text("glyph");
        // The size counts code page 850 bytes, one for each character, so an accented letter that
        // takes two bytes in UTF-8 counts as one here.
        if (r.text.empty() || r.text.size() > 2)
            Fail(at, "a glyph is one or two characters, not " + std::to_string(r.text.size()));
        Add(std::move(r));
    }

    // ---- Pieces ----

    Resource Start(std::uint16_t type) {
        // Takes the statement's keyword and notes its location first, as the place that a
        // duplicate message will name.
        Resource r;
        r.type = type;
        r.where = in_.Where();
        in_.Next();
        return r;
    }

    void Add(Resource r) {
        // The key is type and id together: string 1 and menu 1 can both exist, while string 1 in
        // two string tables is a duplicate. The location of the first one is kept for the message.
        auto [it, added] = seen_.try_emplace(std::pair(r.type, r.id), r.where);
        if (!added)
            Fail(r.where, std::string("duplicate ") + TypeName(r.type) + " " + std::to_string(r.id) + " (first in " +
                              it->second.file + "(" + std::to_string(it->second.line) + "))");
        out_.resources.push_back(std::move(r));
    }

    bool AcceptLoadOption() {
        for (const char* option : kLoadOptions) {
            if (in_.Accept(option)) return true;
        }
        return false;
    }
    void LoadOptions() {
        while (AcceptLoadOption()) {
        }
    }

    // BEGIN and { mean the same, as do END and }, and a block may open with one style and close
    // with the other.
    bool AtBegin() const { return in_.AtWord("BEGIN") || in_.AtPunct("{"); }
    void Begin() {
        if (!in_.Accept("BEGIN") && !in_.Accept("{")) in_.Fail("expected BEGIN, found " + Describe(in_.Peek()));
    }
    bool AtBlockEnd() const {
        // Failing here lets the block loops test for their end alone. Otherwise they would try to
        // read an item from the end token.
        if (in_.AtEnd()) in_.Fail("END missing at the end of the script");
        return in_.AtWord("END") || in_.AtPunct("}");
    }
    void End() { in_.Next(); }

    std::int64_t Ranged(const char* what, std::int64_t low, std::int64_t high) {
        // Noted before the expression is read, because afterwards the cursor stands on the token
        // behind it and the message would name the wrong place.
        Location at = in_.Where();
        std::int64_t v = eval_.Expression(in_);
        if (v < low || v > high)
            Fail(at, std::string(what) + " " + std::to_string(v) + " is out of range (" + std::to_string(low) +
                         " to " + std::to_string(high) + ")");
        return v;
    }
    std::uint16_t Id(const char* what) { return static_cast<std::uint16_t>(Ranged(what, 0, 0xFFFF)); }
    // The id of a window or menu item is 16 bits, written signed (-1) or not (0x8004).
    std::uint16_t WindowId(const char* what) { return static_cast<std::uint16_t>(Ranged(what, -0x8000, 0xFFFF)); }
    // The same 16 bits read as signed: 0x8004 becomes -32764, and both -1 and 0xFFFF become -1.
    std::int16_t MenuId() { return static_cast<std::int16_t>(WindowId("menu item id")); }
    // Coordinates are truly signed, so unlike a window id 0x8000 is refused here and does not turn
    // negative.
    std::int16_t Coordinate(const char* what) { return static_cast<std::int16_t>(Ranged(what, -0x8000, 0x7FFF)); }

    void Rectangle(DialogItem& item) {
        // Starts with the comma, since callers stop right behind the id.
        in_.Expect(",");
        item.x = Coordinate("x");
        in_.Expect(",");
        item.y = Coordinate("y");
        in_.Expect(",");
        item.cx = Coordinate("width");
        in_.Expect(",");
        item.cy = Coordinate("height");
    }

    StyleList Styles() {
        StyleList list;
        do {
            // NOT covers one item: NOT A | B clears A and sets B. A parenthesised group is one
            // item, so NOT (A | B) clears both.
            bool cleared = in_.Accept("NOT");
            Location at = in_.Where();
            // StyleItem stops before a |, which leaves the separator to the loop condition below.
            // Reading a full expression would swallow the rest of the list, and any NOT in it
            // would fail.
            std::int64_t v = eval_.StyleItem(in_);
            // Both ways of writing 32 bits pass: 0x80000000 and the negative number with the same
            // low bits.
            if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::uint32_t>::max())
                Fail(at, "style " + std::to_string(v) + " does not fit 32 bits");
            (cleared ? list.cleared : list.set) |= v;
        } while (in_.Accept("|"));
        return list;
    }
    static std::uint32_t Style32(const StyleList& list, std::int64_t defaults) {
        // Drops the sign extension of a negative style, so -1 gives 0xFFFFFFFF.
        return static_cast<std::uint32_t>(list.Apply(defaults));
    }
    std::uint16_t Style16(const StyleList& list, std::int64_t defaults, const char* what) {
        std::int64_t v = list.Apply(defaults);
        // Tested after the defaults and NOT are applied, so what counts is the final value.
        // Negative values down to -0x8000 keep their low 16 bits.
        if (v < -0x8000 || v > 0xFFFF) in_.Fail(std::string(what) + " " + std::to_string(v) + " does not fit 16 bits");
        return static_cast<std::uint16_t>(v);
    }

    std::string WindowClass() {
        // Only a string token is a class name here; a name #define'd as a string goes on to the
        // expression and fails there.
        if (in_.Peek().kind == TokenKind::String) return Text("class name");
        Location at = in_.Where();
        auto v = static_cast<std::uint64_t>(eval_.Expression(in_));
        // The upper 32 bits must be zero and bits 16 to 31 all set: 0xFFFF0003 passes and gives
        // "#3", while 3 and -1 fail.
        if ((v & 0xFFFFFFFFFFFF0000u) != 0xFFFF0000u)
            Fail(at, "class " + std::to_string(v) + " is neither a WC_ class nor a quoted class name");
        return "#" + std::to_string(v & 0xFFFF);
    }

    void PresParams(DialogItem& item) {
        // May be repeated; a later value for the same parameter replaces the earlier one.
        while (in_.Accept("PRESPARAMS")) {
            Location at = in_.Where();
            std::int64_t which = eval_.Expression(in_);
            in_.Expect(",");
            if (which == PP_FOREGROUNDCOLORINDEX) {
                item.foregroundIndex = ColourIndex();
                // Each 32-bit value is accepted as an index, so none is left to mean "not given";
                // the flag says it.
                item.hasForeground = true;
            } else if (which == PP_BACKGROUNDCOLORINDEX) {
                item.backgroundIndex = ColourIndex();
                item.hasBackground = true;
            } else if (which == PP_FONTNAMESIZE) {
                item.font = Text("font");
            } else {
                Fail(at, "presentation parameter " + std::to_string(which) +
                             " is not supported: PP_FOREGROUNDCOLORINDEX, PP_BACKGROUNDCOLORINDEX and "
                             "PP_FONTNAMESIZE are");
            }
        }
    }
    std::int32_t ColourIndex() {
        return static_cast<std::int32_t>(
            Ranged("colour index", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }

    // Adjacent strings, or a name #define'd as strings, in code page 850.
    std::string Text(const char* what) {
        Location at = in_.Where();
        std::string utf8;
        // MacroText leaves utf8 empty when the name is no text, and the last branch then reports
        // the name. After a name that is text no further strings are joined on.
        if (in_.Peek().kind == TokenKind::Identifier && eval_.MacroText(in_.Peek().text, utf8)) {
            in_.Next();
        } else if (in_.Peek().kind == TokenKind::String) {
            while (in_.Peek().kind == TokenKind::String) utf8 += in_.Next().text;
        } else {
            in_.Fail(std::string("expected a quoted ") + what + ", found " + Describe(in_.Peek()));
        }
        std::string cp850;
        // Converted after joining, so the length test below counts bytes of code page 850, one for
        // each character, and not those of UTF-8.
        if (!kv::Utf8ToCp850(utf8, cp850))
            Fail(at, std::string("the ") + what + " has a character that code page 850 does not have");
        if (cp850.size() > 0xFFFF) Fail(at, std::string("the ") + what + " is longer than 65535 characters");
        return cp850;
    }

    static const Shorthand* FindShorthand(const std::string& word) {
        for (const auto& s : kShorthands) {
            // The case must match: ltext is an unknown control.
            if (word == s.keyword) return &s;
        }
        return nullptr;
    }

    const Preprocessed& pp_;
    Script& out_;
    std::vector<Token> tokens_;
    Cursor in_;
    Evaluator eval_;
    // The first location of each type and id, filled by Add across all statements.
    std::map<std::pair<std::uint16_t, std::uint16_t>, Location> seen_;
};

}  // namespace

const char* TypeName(std::uint16_t type) {
    // These words appear in messages and also in the comments of the generated source.
    switch (type) {
    case RT_POINTER: return "pointer";
    case RT_MENU: return "menu";
    case RT_DIALOG: return "dialog";
    case RT_STRING: return "string";
    case RT_MESSAGE: return "message";
    case RT_HELPTABLE: return "help table";
    case RT_HELPSUBTABLE: return "help subtable";
    default: return "resource";
    }
}

bool Compile(const std::string& scriptPath, const Options& options, FileSource& source, Script& out,
             Diagnostic& error) {
    out = Script{};
    try {
        Preprocessed pp;
        // Runs to its end before the parser starts, so the evaluator has the complete macro table
        // wherever a name is used.
        Preprocess(scriptPath, options, source, pp);
        Parser(pp, out).Run();
        // Copied only on success, out of pp, which ends with this block.
        out.files = pp.files;
        return true;
    } catch (const Failure& f) {
        error = f.diagnostic;
        // The parser may have added resources before the fault; the caller gets an empty script
        // instead of a part of one. Only a Failure is handled here, and other exceptions pass
        // through.
        out = Script{};
        return false;
    }
}

}  // namespace kv::rc
