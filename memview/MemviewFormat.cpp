/*
 * Turns the bytes of a shared state block into a labelled listing, one field per line. The header
 * is copied out first. Its numbers are then printed from the copy, while its string offsets are
 * resolved against the block itself through ShareLocateString, whose verdict decides what is
 * appended.
 */
#include "MemviewFormat.h"

#include <cstdio>
#include <cstring>

#include "Share.h"

namespace {

// Upper-case, without prefix or padding: 255 gives FF, 0 gives 0.
void AppendHex(std::string& out, ULONG ul) {
    char sz[16];
    std::snprintf(sz, sizeof(sz), "%X", static_cast<unsigned>(ul));
    out += sz;
}

void AppendString(std::string& out, const BYTE* pBlock, ULONG cbBlock, ULONG ulOffset) {
    ULONG cch = 0;
    // cch is filled in by this call, so it must run before either append below uses it.
    switch (ShareLocateString(pBlock, cbBlock, ulOffset, &cch)) {
        case SHSTR_NONE:
            break;
        case SHSTR_INVALID:
            out += "(invalid offset 0x";
            AppendHex(out, ulOffset);
            out += ")";
            break;
        case SHSTR_OK:
            out.append(reinterpret_cast<const char*>(pBlock + ulOffset), cch);
            break;
        case SHSTR_UNTERMINATED:
            out.append(reinterpret_cast<const char*>(pBlock + ulOffset), cch);
            out += "(unterminated)";
            break;
    }
}

}  // namespace

std::string MemviewFormat(const BYTE* pBlock, ULONG cbBlock) {
    // Must precede the memcpy, which reads sizeof(SHARE1) bytes whatever cbBlock says.
    if (!pBlock || cbBlock < sizeof(SHARE1)) return MEMVIEW_NOT_FOUND;
    SHARE1 share;
    std::memcpy(&share, pBlock, sizeof(share));

    std::string out = "Contents of shared memory:\n";
    auto text = [&](const char* pszLabel, ULONG ulOffset) {
        out += pszLabel;
        AppendString(out, pBlock, cbBlock, ulOffset);
        out += '\n';
    };
    auto number = [&](const char* pszLabel, ULONG ul) {
        out += pszLabel;
        AppendHex(out, ul);
        out += '\n';
    };
    // Labels are padded to 18 characters so that the values line up.
    text("pszRootUserIni:   ", share.pszRootUserIni);
    text("pszRootSystemIni: ", share.pszRootSystemIni);
    number("ulFlag_Root:      ", share.ulFlag_Root);
    text("pszUserIni:       ", share.pszUserIni);
    text("pszSystemIni:     ", share.pszSystemIni);
    text("pszEnvironment:   ", share.pszEnvironment);
    number("ulFlag:           ", share.ulFlag);
    number("ulActive:         ", share.ulActive);
    number("hwndMarlo:        ", share.hwndMarlo);
    number("ulMsgLogout:      ", share.ulMsgLogout);
    return out;
}
