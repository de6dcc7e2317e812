/*
 * Turns the call, the environment and the shared block into lines of UTF-8 text, in a full form
 * and in one fitted to a screen. Both convert the CP850 input first and only then measure or join
 * it, since widths are counted in UTF-8 characters. The full form slices a fixed head and lists
 * one variable per line. The fitted form packs variables side by side, then shares the rows left
 * below its head between the block's variables and the process's own. Nothing is printed here and
 * no state is kept between calls.
 */
#include "ShellReport.h"

#include <cstdio>

#include "kv/cp850.h"

namespace shell {
namespace {

// Returns the first match, still in CP850; a missing and an empty variable both give "". The '='
// must follow the name directly, so USER_INI does not match "USER_INIX=a". The size test comes
// first and keeps the index within the string.
std::string Value(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& e : environment)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return {};
}

std::string Shown(const std::string& cp850) { return kv::Cp850ToUtf8(cp850); }

std::string Hex(ULONG value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", value);
    return buf;
}

// The variables of the block's environment text (lines ended by CR LF or LF).
std::vector<std::string> BlockVariables(const std::string& text) {
    std::vector<std::string> variables;
    std::size_t start = 0;
    while (start < text.size()) {
        // CR and LF each end a piece, and empty pieces are dropped below. "A=1\r\nB=2" gives
        // "A=1", an empty piece between CR and LF, and "B=2". Blank lines vanish the same way.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) variables.push_back(Shown(text.substr(start, end - start)));
        start = end + 1;
    }
    return variables;
}

std::vector<std::string> ShownAll(const std::vector<std::string>& environment) {
    std::vector<std::string> shown;
    for (const std::string& e : environment) shown.push_back(Shown(e));
    return shown;
}

constexpr const char* kPrompt = "Taste drücken, um die Sitzung zu beenden";
// The least width also keeps cols - indent.size() in Flow from wrapping below zero, as the indents
// are 4 columns at most.
constexpr ULONG kLeastRows = 10;
constexpr ULONG kLeastCols = 40;

// ScreenHead cuts the label off again by its length, so the two texts must stay the same.
std::string CallLine(const std::vector<std::string>& argv) {
    std::string args;
    for (std::size_t i = 1; i < argv.size(); ++i) args += (i > 1 ? " " : "") + argv[i];
    return "Aufruf: " + Shown(argv.empty() ? std::string() : argv[0]) + (args.empty() ? "" : " " + Shown(args));
}

// The lines that always come first: the call, the profiles, the block's fields.
std::vector<std::string> Head(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              const SHARE1* pShare) {
    // Report slices these lines by position: two for title and call, three for the profiles, then
    // the block. A line added or removed here needs the offsets there changed too.
    std::vector<std::string> out = {"Grafische Shell (Platzhalter)", CallLine(argv), "Profile der Umgebung:",
                                    "  USER_INI   = " + Shown(Value(environment, "USER_INI")),
                                    "  SYSTEM_INI = " + Shown(Value(environment, "SYSTEM_INI"))};
    if (!pShare) {
        out.push_back("Gemeinsamer Speicher: nicht vorhanden");
        return out;
    }
    out.push_back("Gemeinsamer Speicher:");
    out.push_back("  pszRootUserIni   = " + Shown(ShareString(pShare, pShare->pszRootUserIni)));
    out.push_back("  pszRootSystemIni = " + Shown(ShareString(pShare, pShare->pszRootSystemIni)));
    out.push_back("  pszUserIni       = " + Shown(ShareString(pShare, pShare->pszUserIni)));
    out.push_back("  pszSystemIni     = " + Shown(ShareString(pShare, pShare->pszSystemIni)));
    out.push_back("  ulFlag           = " + Hex(pShare->ulFlag));
    out.push_back("  pszEnvironment:");
    return out;
}

// The first cols columns of a UTF-8 text, cut with "…" when it is longer.
std::string Fit(const std::string& utf8, std::size_t cols) {
    // cols must be at least 1, as the cut leaves one column for the "…".
    if (Columns(utf8) <= cols) return utf8;
    std::string out;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character. Stopping only at a starting byte never
        // splits one: "Zürich" in 4 columns stops at the "i" and gives "Zür…".
        bool starts = (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
        if (starts && ++taken == cols) break;
        out.push_back(utf8[i]);
    }
    return out + "…";
}

// Lines of items side by side, two blanks apart, each line cols wide at most.
struct FlowLine {
    std::string text;
    // Zero marks a line that holds only the label; AddFlow sums the counts of the lines it leaves
    // out.
    std::size_t items = 0;
};

// The first line begins with first (a label), the others with indent.
std::vector<FlowLine> Flow(const std::vector<std::string>& items, const std::string& first, const std::string& indent,
                           std::size_t cols) {
    std::vector<FlowLine> lines;
    if (!first.empty()) lines.push_back({first, 0});
    for (const std::string& item : items) {
        // Cut to the width less the indent, so that an item fits on a line of its own whatever its
        // length.
        std::string shown = Fit(item, cols - indent.size());
        // The label brings its own spacing, so the first item after it gets no two blanks. If that
        // item is too wide, the label stays alone: 20 columns of label and 36 of item exceed 40.
        bool fresh = !lines.empty() && lines.back().items == 0;
        if (!lines.empty() && Columns(lines.back().text) + (fresh ? 0 : 2) + Columns(shown) <= cols) {
            lines.back().text += (fresh ? "" : "  ") + shown;
        } else {
            lines.push_back({indent + shown, 0});
        }
        ++lines.back().items;
    }
    return lines;
}

// The head of the screen: the call, the profiles and the block's fields in
// as few lines as they can be read in.
std::vector<std::string> ScreenHead(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                    const SHARE1* pShare) {
    std::string call = CallLine(argv).substr(std::string("Aufruf: ").size());
    std::vector<std::string> out = {
        "Grafische Shell (Platzhalter): " + call,
        "Profile der Umgebung: USER_INI = " + Shown(Value(environment, "USER_INI")) +
            ", SYSTEM_INI = " + Shown(Value(environment, "SYSTEM_INI"))};
    if (!pShare) {
        out.push_back("Gemeinsamer Speicher: nicht vorhanden");
        return out;
    }
    out.push_back("Gemeinsamer Speicher (ulFlag = " + Hex(pShare->ulFlag) + "):");
    out.push_back("  pszRootUserIni   = " + Shown(ShareString(pShare, pShare->pszRootUserIni)) +
                  "   pszRootSystemIni = " + Shown(ShareString(pShare, pShare->pszRootSystemIni)));
    out.push_back("  pszUserIni       = " + Shown(ShareString(pShare, pShare->pszUserIni)));
    out.push_back("  pszSystemIni     = " + Shown(ShareString(pShare, pShare->pszSystemIni)));
    return out;
}

// At most maxLines of the flow; when it is longer, the last of them counts
// the items left out.
void AddFlow(std::vector<std::string>& out, const std::vector<FlowLine>& flow, std::size_t maxLines,
             const std::string& indent) {
    if (flow.size() <= maxLines) {
        for (const FlowLine& l : flow) out.push_back(l.text);
        return;
    }
    // One line is kept back for the count. With 5 lines of flow and maxLines 3, two are shown and
    // the third counts the items of the other three. With maxLines 0 nothing is written, not even
    // the count.
    std::size_t kept = maxLines > 0 ? maxLines - 1 : 0;
    std::size_t left = 0;
    for (std::size_t i = 0; i < flow.size(); ++i) {
        if (i < kept) out.push_back(flow[i].text);
        else left += flow[i].items;
    }
    if (maxLines > 0) out.push_back(indent + "… und " + std::to_string(left) + " weitere");
}

}  // namespace

// Counts the bytes that start a character, so "München" is 8 bytes but 7 columns.
std::size_t Columns(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> Screen(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const SHARE1* pShare, ULONG ulRows, ULONG ulCols) {
    std::size_t rows = ulRows < kLeastRows ? kLeastRows : ulRows;
    std::size_t cols = ulCols < kLeastCols ? kLeastCols : ulCols;
    std::vector<std::string> out;
    for (const std::string& line : ScreenHead(argv, environment, pShare)) out.push_back(Fit(line, cols));
    std::vector<FlowLine> block;
    if (pShare)
        block = Flow(BlockVariables(ShareString(pShare, pShare->pszEnvironment)), "  pszEnvironment:   ", "    ", cols);
    std::vector<FlowLine> own = Flow(ShownAll(environment), "", "  ", cols);
    // Below the head: the block's variables, "Umgebung:", the variables, the prompt.
    std::size_t free = rows > out.size() + 2 ? rows - out.size() - 2 : 0;
    // The block gets half the free rows at most, and what it doesn't need goes to the environment.
    // At 25 rows with a head of 6, 17 are free: a block of 12 lines gets 8 and the environment 9,
    // while a block of 3 leaves it 14.
    std::size_t forBlock = block.size() <= free / 2 ? block.size() : free / 2;
    AddFlow(out, block, forBlock, "    ");
    out.push_back("Umgebung:");
    AddFlow(out, own, free - forBlock, "  ");
    out.push_back(Fit(kPrompt, cols));
    return out;
}

std::vector<std::string> Report(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const SHARE1* pShare) {
    // Head returns at least six lines even without a block, so the offsets 2 and 5 stay within it.
    // With a block its last line is the pszEnvironment label, and the variables are appended right
    // after it.
    std::vector<std::string> head = Head(argv, environment, pShare);
    std::vector<std::string> out(head.begin(), head.begin() + 2);
    out.push_back("");
    out.insert(out.end(), head.begin() + 2, head.begin() + 5);
    out.push_back("");
    out.insert(out.end(), head.begin() + 5, head.end());
    if (pShare)
        for (const std::string& v : BlockVariables(ShareString(pShare, pShare->pszEnvironment))) out.push_back("    " + v);
    out.push_back("");
    out.push_back("Umgebung:");
    for (const std::string& e : ShownAll(environment)) out.push_back("  " + e);
    out.push_back("");
    out.push_back(kPrompt);
    return out;
}

}  // namespace shell
