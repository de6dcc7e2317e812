// Arbitrary bytes as CONFIG.SYS through reading, listing, rewrite and undo.
// Every line that no row matches must come out of the rewrite unchanged, and
// every line a row matches as its REM form, in the order of the input. Small
// inputs also go through the file operations on a temporary boot drive: the
// backup keeps the old bytes, CONFIG.SYS holds what the rewrite in memory
// gives.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSys.h"
#include "kv/machine.h"

namespace {

// The lines of a text as the editor reads them: each whole line and the
// pieces of at most 999 characters it is read in. A line that begins with
// character 26 ends the text, one 26 at the end of a line is its line end;
// where a long line is cut, 26 is an ordinary character.
struct ReadLine {
    std::string whole;
    std::vector<std::string> pieces;
};

std::vector<ReadLine> ReaderLines(const std::string& text) {
    std::vector<ReadLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lineFeed = text.find('\n', pos);
        size_t end = lineFeed == std::string::npos ? text.size() : lineFeed;
        std::string raw = text.substr(pos, end - pos);
        if (!raw.empty() && raw[0] == CFG_EOFMARK) return lines;
        ReadLine line;
        size_t done = 0;
        do {
            size_t take = std::min<size_t>(CCH_CFGPIECE, raw.size() - done);
            line.pieces.push_back(raw.substr(done, take));
            done += take;
        } while (done < raw.size());
        std::string& last = line.pieces.back();
        if (!last.empty() && last.back() == CFG_EOFMARK) last.pop_back();
        for (const std::string& piece : line.pieces) line.whole += piece;
        lines.push_back(line);
        pos = lineFeed == std::string::npos ? text.size() : lineFeed + 1;
    }
    return lines;
}

bool AnyPieceChanges(const ReadLine& line) {
    for (const std::string& piece : line.pieces)
        if (FindChangeRow(piece.c_str()) >= 0) return true;
    return false;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lineFeed = text.find('\n', pos);
        if (lineFeed == std::string::npos) abort();  // every line the rewrite writes ends
        lines.push_back(text.substr(pos, lineFeed - pos));
        pos = lineFeed + 1;
    }
    return lines;
}

std::string Rewrite(const std::string& text) {
    CFGREADER reader;
    CfgReaderFromMemory(&reader, text.data(), text.size());
    CFGTEXT out{};
    CFGWRITER writer{nullptr, &out};
    if (RewriteConfigLines(&reader, &writer) != CFG_OK) abort();
    std::string s(out.pch ? out.pch : "", out.cch);
    CfgTextFree(&out);
    return s;
}

// Every input line that needs no change appears whole; of every other line
// each piece appears, unchanged or as its REM form; all in order.
void CheckNothingLost(const std::string& text, const std::string& rewritten) {
    std::vector<std::string> out = SplitLines(rewritten);
    size_t at = 0;
    for (const ReadLine& line : ReaderLines(text)) {
        std::vector<std::string> expected;
        if (!AnyPieceChanges(line)) {
            expected.push_back(line.whole);
        } else {
            for (const std::string& piece : line.pieces)
                expected.push_back(FindChangeRow(piece.c_str()) < 0 ? piece : "REM " + piece);
        }
        for (const std::string& e : expected) {
            while (at < out.size() && out[at] != e) ++at;
            if (at == out.size()) abort();
            ++at;
        }
    }
}

void CheckListing(const std::string& text) {
    CFGREADER reader;
    CfgReaderFromMemory(&reader, text.data(), text.size());
    CFGTEXT listing{};
    if (ListConfigChanges(&reader, &listing) != CFG_OK) abort();
    if (listing.cch && (listing.cch < 2 || memcmp(listing.pch + listing.cch - 2, "\r\n", 2) != 0)) abort();
    bool anyChange = false;
    for (const ReadLine& line : ReaderLines(text)) anyChange = anyChange || AnyPieceChanges(line);
    if (anyChange != (listing.cch != 0)) abort();
    CfgTextFree(&listing);
}

void SetState(uint8_t flags) {
    ResetConfigState();
    snprintf(szFilePath[2], sizeof szFilePath[2], "C:\\KORVID");
    snprintf(szFilePath[4], sizeof szFilePath[4], "C:\\KORVID\\Benutzer");
    sDriverType = flags & 1;
    if (flags & 2) {
        fchZellInst = TRUE;
        snprintf(szProtShell, sizeof szProtShell, "C:\\OS2\\PMSHELL.EXE");
    }
}

// ---- The file round trip --------------------------------------------------

std::string g_drive;  // host folder of drive C

bool SetUpMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "configsys-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    g_drive = tmpl + "/C";
    std::filesystem::create_directories(g_drive);
    setenv("OS2_DRIVES", ("C=" + g_drive).c_str(), 1);
    setenv("OS2_BOOTDRIVE", "C", 1);
    setenv("OS2_MACHINE", ("cfgfuzz" + std::to_string(getpid())).c_str(), 1);
    kv::machine::Reload();
    return true;
}

std::string ReadHost(const std::string& name) {
    std::ifstream in(g_drive + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteHost(const std::string& name, const std::string& bytes) {
    std::ofstream out(g_drive + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A text file's content as text mode reads it.
std::string ReadText(PCSZ pszPath) {
    CRTFILE* pf = CrtOpen(pszPath, "r");
    if (!pf) abort();
    std::string text;
    char buf[512];
    for (;;) {
        memset(buf, 0xFF, sizeof buf);
        if (!CrtGets(buf, sizeof buf, pf)) break;
        const char* end = static_cast<const char*>(memrchr(buf, '\0', sizeof buf));
        text.append(buf, static_cast<size_t>(end - buf));
    }
    if (CrtError(pf)) abort();
    CrtClose(pf);
    return text;
}

void CheckFiles(const std::string& bytes, uint8_t flags) {
    for (const char* name : {"CONFIG.BAK", "CONFIG.$$$"}) std::filesystem::remove(g_drive + "/" + name);
    WriteHost("CONFIG.SYS", bytes);
    SetState(flags);
    if (ExtractConfig() > CFG_INSTALLED_DIFFERS) abort();
    TrimConfig();
    std::string before = ReadText("C:\\CONFIG.SYS");
    std::string expected = Rewrite(before);
    if (ChangeConfig() != CFG_OK) abort();
    if (ReadHost("CONFIG.BAK") != bytes) abort();
    if (ReadText("C:\\CONFIG.SYS") != expected) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool machineReady = SetUpMachine();
    if (size == 0) return 0;
    uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    SetState(flags);
    CFGREADER reader;
    CfgReaderFromMemory(&reader, text.data(), text.size());
    ExtractConfigLines(&reader);
    BuildConfigChanges();
    CheckListing(text);
    CheckNothingLost(text, Rewrite(text));
    BuildUndoChanges();
    CheckNothingLost(text, Rewrite(text));

    if (machineReady && text.size() <= 4096) CheckFiles(text, flags);
    return 0;
}
