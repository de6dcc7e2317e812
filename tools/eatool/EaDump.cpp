/*
 * Renders the raw bytes of an extended attribute as readable text. Describe walks the layout by
 * its little-endian words and checks each length against the bytes present before it cuts out an
 * entry. Entry and Hex then append to the caller's string, so entries already shown remain when a
 * later one turns out to be broken. Summary reads only the leading words and does not check the
 * layout.
 */
#include "EaDump.h"

#include <cstdio>

#include "kv/cp850.h"

namespace eatool {
namespace {

// The caller must make sure that at + 1 lies inside s. The casts keep bytes from 0x80 up from
// being sign-extended into the high half.
USHORT Word(std::string_view s, std::size_t at) {
    return static_cast<USHORT>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

std::string Printable(std::string_view bytes) {
    std::string shown;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Control bytes become dots, so they cannot act on a terminal or break the hex columns.
        shown += b < 0x20 || b == 0x7F ? std::string(".") : kv::Cp850ToUtf8(std::string_view(&ch, 1));
    }
    return shown;
}

// Every fmt must take unsigned values only; one that uses just a leaves b unread. Output beyond 95
// characters would be cut.
std::string Format(const char* fmt, unsigned a, unsigned b = 0) {
    char sz[96];
    std::snprintf(sz, sizeof(sz), fmt, a, b);
    return sz;
}

// One entry: its header line, its text when it is one, its bytes.
void Entry(std::string& out, const std::string& label, USHORT usType, std::string_view bytes) {
    out += label + TypeName(usType) + Format(", %u bytes", unsigned(bytes.size()));
    if (usType == EAT_ASCII) out += ": \"" + Printable(bytes) + "\"";
    out += "\n";
    out += Hex(bytes);
}

// Returns false so that Describe can end with it directly. at must not exceed the size, or substr
// throws.
bool Broken(std::string& out, std::string_view value, std::size_t at) {
    out += Format("layout broken at byte %u of %u; the bytes from there:\n", unsigned(at), unsigned(value.size()));
    out += Hex(value.substr(at));
    return false;
}

}  // namespace

std::string TypeName(USHORT usType) {
    switch (usType) {
    case EAT_BINARY: return "EAT_BINARY";
    case EAT_ASCII: return "EAT_ASCII";
    case EAT_BITMAP: return "EAT_BITMAP";
    case EAT_METAFILE: return "EAT_METAFILE";
    case EAT_ICON: return "EAT_ICON";
    case EAT_EA: return "EAT_EA";
    case EAT_MVMT: return "EAT_MVMT";
    case EAT_MVST: return "EAT_MVST";
    case EAT_ASN1: return "EAT_ASN1";
    default: return Format("0x%04X", usType);
    }
}

std::string Summary(std::string_view value) {
    if (value.size() < 2) return Format("%u bytes", unsigned(value.size()));
    USHORT usType = Word(value, 0);
    std::string s = TypeName(usType);
    // The count lies in bytes 4 and 5, hence the six bytes needed; a shorter value is listed
    // without a count.
    if ((usType == EAT_MVMT || usType == EAT_MVST) && value.size() >= 6) {
        USHORT usCount = Word(value, 4);
        s += Format(", %u value", usCount) + (usCount == 1 ? "" : "s");
    }
    return s + Format(", %u bytes", unsigned(value.size()));
}

bool Describe(std::string_view value, std::string& out) {
    if (value.size() < 4) return Broken(out, value, 0);
    USHORT usType = Word(value, 0);
    if (usType != EAT_MVMT && usType != EAT_MVST) {
        USHORT usLength = Word(value, 2);
        if (4u + usLength > value.size()) return Broken(out, value, 2);
        Entry(out, "", usType, value.substr(4, usLength));
        return true;
    }
    bool fMVST = usType == EAT_MVST;
    // Both kinds start with type, code page and count; EAT_MVST adds one common type, which moves
    // its first entry from 6 to 8.
    std::size_t at = fMVST ? 8 : 6;
    if (value.size() < at) return Broken(out, value, 0);
    USHORT usCount = Word(value, 4);
    USHORT usCommon = fMVST ? Word(value, 6) : 0;
    out += TypeName(usType) + Format(", code page %u, %u value", Word(value, 2), usCount) + (usCount == 1 ? "" : "s");
    if (fMVST) out += ", each " + TypeName(usCommon);
    out += "\n";
    for (unsigned i = 0; i < usCount; ++i) {
        // An entry's head is type and length, or the length alone for EAT_MVST. The length is the
        // head's last word in both, hence head - 2 below.
        std::size_t head = fMVST ? 2 : 4;
        if (at + head > value.size()) return Broken(out, value, at);
        USHORT usEntryType = fMVST ? usCommon : Word(value, at);
        USHORT usLength = Word(value, at + head - 2);
        if (at + head + usLength > value.size()) return Broken(out, value, at);
        Entry(out, Format("[%u] ", i), usEntryType, value.substr(at + head, usLength));
        // An EAT_MVMT entry at 6 with 5 data bytes puts the next at 6 + 4 + 5 = 15. The checks
        // above keep at within the value.
        at += head + usLength;
    }
    return true;
}

std::string Hex(std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::string_view line = bytes.substr(at, 16);
        // Offsets count from the start of the bytes passed in, so an entry's data begins at 0000
        // wherever it lies in the value.
        out += Format("  %04X ", unsigned(at));
        for (std::size_t i = 0; i < 16; ++i) {
            // Missing bytes of a short last line are filled with three blanks each, which keeps
            // the text column aligned.
            out += i < line.size() ? Format(" %02x", static_cast<unsigned char>(line[i])) : std::string("   ");
        }
        out += "  " + Printable(line) + "\n";
    }
    return out;
}

}  // namespace eatool
