// The shared state block "\SHAREMEM\Korvid.Avelin": the login program, the
// class libraries, the desktop switcher and Memview exchange the profile
// paths and the environment of the current user through it.
//
// A 65536-byte named shared memory block that begins with the 48-byte header
// SHARE1 (twelve 32-bit little-endian fields) and continues with a string
// area. Processes do not see the block at one address, so the fields named
// psz... hold offsets from the block's start instead of addresses; 0 means
// "no pointer". Every reader treats the block as outside input: an offset
// outside the string area or a text without a zero before the block's end
// never leads a read or a write out of the block.
//
// String area, laid out by the login program:
//   offset 48            root user profile path      (pszRootUserIni)
//   directly behind it   root system profile path    (pszRootSystemIni)
//   directly behind it   256-byte slot               (pszUserIni)
//   directly behind it   256-byte slot               (pszSystemIni)
//   directly behind it   environment, to the block's end (pszEnvironment)
#pragma once

#include <bit>
#include <cstddef>

#include "os2/types.h"

#define SHARE_NAME "\\SHAREMEM\\Korvid.Avelin"
#define SHARE_SIZE 65536
#define SHARE_STRINGS 48  // offset of the string area
#define SHARE_SLOT 256    // size of a current-user slot: 255 characters + zero

// Bit of ulActive that the login program sets at its start.
#define SHARE_ACTIVE_LOGIN 0x00000001

typedef struct _SHARE1 {
    ULONG ulReserved;
    ULONG pszRootUserIni;    // offset of the boot user profile path
    ULONG pszRootSystemIni;  // offset of the boot system profile path
    ULONG ulFlag_Root;       // desktop switcher's field
    ULONG pszUserIni;        // offset of the slot: user profile of the current user
    ULONG pszSystemIni;      // offset of the slot: system profile of the current user
    ULONG pszEnvironment;    // offset of the current user's environment text
    ULONG ulFlag;            // flags of the current user
    ULONG ulActive;          // bit 0: the login program has started
    ULONG hwndMarlo;         // window of the desktop switcher
    ULONG ulMsgLogout;       // message numbers of the desktop switcher
    ULONG ulMsgPrfReset;
} SHARE1, *PSHARE1;

static_assert(std::endian::native == std::endian::little, "the block's fields are little-endian");
static_assert(sizeof(SHARE1) == SHARE_STRINGS);
static_assert(offsetof(SHARE1, ulReserved) == 0);
static_assert(offsetof(SHARE1, pszRootUserIni) == 4);
static_assert(offsetof(SHARE1, pszRootSystemIni) == 8);
static_assert(offsetof(SHARE1, ulFlag_Root) == 12);
static_assert(offsetof(SHARE1, pszUserIni) == 16);
static_assert(offsetof(SHARE1, pszSystemIni) == 20);
static_assert(offsetof(SHARE1, pszEnvironment) == 24);
static_assert(offsetof(SHARE1, ulFlag) == 28);
static_assert(offsetof(SHARE1, ulActive) == 32);
static_assert(offsetof(SHARE1, hwndMarlo) == 36);
static_assert(offsetof(SHARE1, ulMsgLogout) == 40);
static_assert(offsetof(SHARE1, ulMsgPrfReset) == 44);

// ---- Opening -------------------------------------------------------------

// Opens the block, or creates it (65536 bytes, committed, zero-filled) when
// it does not exist yet. Only the login program does this.
APIRET ShareCreateOrOpen(PSHARE1* ppShare);
// Opens an existing block; ERROR_FILE_NOT_FOUND when there is none (the
// class libraries and Memview then work without it).
APIRET ShareOpen(PSHARE1* ppShare);

// ---- Strings of the block --------------------------------------------------

// What a string field of a block of cbBlock bytes refers to.
#define SHSTR_OK 0            // a zero-terminated text inside the block
#define SHSTR_NONE 1          // offset 0: no pointer
#define SHSTR_INVALID 2       // offset outside the string area
#define SHSTR_UNTERMINATED 3  // no zero before the block's end

// Classifies the text at ulOffset of a block of cbBlock bytes; *pcch (may be
// NULL) gets the number of bytes of the text that lie inside the block
// (0 unless SHSTR_OK or SHSTR_UNTERMINATED).
ULONG ShareLocateString(const BYTE* pBlock, ULONG cbBlock, ULONG ulOffset, PULONG pcch);

// The text a string field refers to, for readers: "" for no pointer, a bad
// offset or an unterminated text.
PCSZ ShareString(const SHARE1* pShare, ULONG ulOffset);
// Address of the byte at ulOffset of the string area; NULL for 0 or an offset
// outside it.
PSZ ShareAt(PSHARE1 pShare, ULONG ulOffset);
// Offset of an address inside the string area; 0 for one outside it.
ULONG ShareOffsetOf(const SHARE1* pShare, const void* p);

// Copies psz to ulOffset, at most cbField - 1 bytes and never past the
// block's end, and terminates it. FALSE for a bad offset or cbField 0.
BOOL ShareCopyString(PSHARE1 pShare, ULONG ulOffset, ULONG cbField, PCSZ psz);
// Writes a current-user slot (the field pszUserIni or pszSystemIni):
// at most 255 characters. FALSE when the field holds no valid offset.
BOOL ShareWriteSlot(PSHARE1 pShare, ULONG ulSlot, PCSZ psz);
// Writes the environment text to pszEnvironment, cut at the block's end.
BOOL ShareWriteEnvironment(PSHARE1 pShare, PCSZ pszEnvironment);

// ---- Layout by the login program --------------------------------------------

// Start-up: sets bit 0 of ulActive and copies the two boot profile paths to
// the start of the string area (each cut to CCHMAXPATH - 1 characters; NULL
// counts as empty). Every other field keeps its value.
BOOL ShareSetRootPaths(PSHARE1 pShare, PCSZ pszUserIni, PCSZ pszSystemIni);
// Empties both root paths in place (a user with a private system profile
// logged in).
VOID ShareEmptyRootPaths(PSHARE1 pShare);
// At a login: points pszUserIni, pszSystemIni and pszEnvironment at the two
// slots and the environment area directly behind the zero of the root system
// path as it is now. FALSE, with nothing changed, when the root system path
// is not a valid text or the slots would not fit.
BOOL ShareLayoutSlots(PSHARE1 pShare);
