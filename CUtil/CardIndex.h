// The card index: a keyed index of a user's password, kept in the EA
// "KORVID.CARDINDEX" beside the stored password, so that the login finds the
// user of a card with one password hash instead of one per user.
//
// A card carries no name; its text (lower-case hexadecimal digits) is used
// like a typed password. The index of a password holds two keyed checksums
// (HMAC-SHA-256 under the machine's card key): one of the stored form, which
// tells whether the index still belongs to that stored password, and one of
// the stored form with the scrambled text, which tells whether a card is the
// password. A card whose checksum differs is passed over without a hash; one
// whose checksum matches is confirmed by verifying the stored password. A
// user without a usable index (none, another key, a password stored anew
// without one) is verified as before. Without the card key the index tells
// nothing about the password. See docs/security.md.
#pragma once

#include "os2/types.h"

// The EA of a user's directory that holds the index (EAT_ASCII; empty or
// absent: no index).
#define EA_CARDINDEX "KORVID.CARDINDEX"

// Size of a buffer for an index, its terminating zero included.
#define CCHCARDINDEX 128

// Length of the machine's card key, in bytes.
#define CB_CARDKEY 32

// The characters of a card's text (Hex2Char of the card reader).
#define CARD_ALPHABET "0123456789abcdef"

// Host path of the card key: the file "korvid-card.key" in the machine
// folder, the host folder that holds the boot drive's folder. Outside every
// drive, so no file call of the machine reaches it. FALSE when the boot
// drive is not mapped or has no folder above it, or when a drive's folder
// holds the machine folder.
BOOL CardKeyPath(PSZ pszHostPath, ULONG cbHostPath);

// Reads the card key into pbKey (CB_CARDKEY bytes). With fCreate a missing
// key is made first: 32 random bytes, written owner-only (0600) under a
// temporary name and linked into place, so a reader sees the whole key or
// none and two makers at once end with the same one. NO_ERROR; otherwise
// ERROR_FILE_NOT_FOUND (none, and not made), ERROR_ACCESS_DENIED (not a
// plain file of the machine's user closed to everybody else, a link, or in
// a machine folder that a drive's folder holds), ERROR_INVALID_DATA
// (not 32 bytes long), ERROR_PATH_NOT_FOUND (no machine folder), or the
// error of the step that failed; pbKey is then zeroed.
APIRET CardKeyLoad(PBYTE pbKey, BOOL fCreate);

// The stored form and the card index of a password as it is set, from its
// scrambled text: PwdStoreForm into pszStored, then the index into pszIndex
// (the card key is made when it is missing). This is the one routine for
// every writer of a user's password; both values are written together with
// the user record. FALSE when the stored form cannot be made (as
// PwdStoreForm; keep the old record). TRUE otherwise, with *prcIndex:
// NO_ERROR (an index, or an empty one where none is needed: no password),
// or the card key's error (CardKeyLoad) with an empty index: the record is
// to be written all the same, and a card then finds that user the slower
// way. No copy of the scrambled text is left behind.
BOOL PwdStoreFormAndIndex(PCSZ pszScrambled, PSZ pszStored, ULONG cbStored, PSZ pszIndex, ULONG cbIndex,
                          APIRET* prcIndex);

// The index of a password whose stored form is pszStored, with the card
// key pbKey: an index exactly for a text that a card could give; for any
// other text one that no card matches, which a holder of the card key
// cannot tell from an index of a card. Empty when pszStored is empty or no
// crypt hash (does not begin with "$": an older stored form is compared
// without a hash anyway). FALSE,
// with an empty index when there is room, on bad arguments or a buffer too
// small.
BOOL CardIndexForm(const BYTE* pbKey, PCSZ pszScrambled, PCSZ pszStored, PSZ pszIndex, ULONG cbIndex);

// One card looked up against the users' indexes.
typedef struct _CARDPROBE {
    BYTE abKey[CB_CARDKEY];
    BOOL fKey;                 // the card key could be read
    PCSZ pszScrambledCard;     // the caller's text; not copied
} CARDPROBE, *PCARDPROBE;

// What an index says of a card (CardProbeCheck).
#define CARD_UNKNOWN 0  // no usable index: verify the stored password
#define CARD_NOTHIS 1   // not this user's card: no hash needed
#define CARD_MAYBE 2    // this user's card by the index: confirm with PwdVerify

// Starts a lookup of a scrambled card text: reads the card key (never makes
// it). Returns what CardKeyLoad returned; without the key every check says
// CARD_UNKNOWN. Always to be ended with CardProbeClose.
APIRET CardProbeOpen(PCARDPROBE pProbe, PCSZ pszScrambledCard);
// What the index pszIndex of a user whose stored password is pszStored
// says of the card. CARD_MAYBE never stands for a login by itself.
ULONG CardProbeCheck(const CARDPROBE* pProbe, PCSZ pszStored, PCSZ pszIndex);
// Wipes the key from the probe.
VOID CardProbeClose(PCARDPROBE pProbe);
