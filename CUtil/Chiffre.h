// The password scrambler and the stored form of a password.
//
// Every password, typed or stored, is first scrambled by ChiffreSZ. What is
// kept in a user's EA or in the login settings is the stored form of that
// scrambled text (PwdStoreForm): empty for "no password", otherwise a salted
// yescrypt hash. A typed password is checked with PwdVerify, which also
// accepts stored values of older installations that hold the scrambled text
// itself. See docs/security.md.
#pragma once

#include "os2/types.h"

// Start value of the scrambler's running counter. Every program that
// scrambles passwords uses this one value; changing it makes every stored
// password unreadable, so it never changes.
#define CHIFFRE_START 0x5A

// Size of every password buffer of the system, the terminating zero
// included: typed passwords hold at most 127 characters, and a stored form
// (a yescrypt hash is 73 characters) always fits as well.
#define CCHPASSWORD 128

// Scrambles the zero-terminated text sz in place and returns sz. The result
// has the same length and no zero byte before its end; an empty text stays
// empty. NULL is returned unchanged.
PSZ ChiffreSZ(PSZ sz);

// TRUE when some text made only of characters of pszAlphabet scrambles to
// pszScrambled: the scrambler run backwards. A scrambled blank may stand for
// a byte that became zero, so it has two possible sources; either may be of
// the alphabet. FALSE for NULL arguments.
BOOL ChiffreMayHide(PCSZ pszScrambled, PCSZ pszAlphabet);

// Turns a scrambled password into its stored form in pszOut (cbOut bytes):
// an empty text stays empty, anything else becomes a fresh salted yescrypt
// hash. FALSE, with pszOut emptied when there is room, when the arguments
// are bad, hashing fails or the result does not fit: the caller must then
// keep the old stored value rather than store an empty one.
BOOL PwdStoreForm(PCSZ pszScrambled, PSZ pszOut, ULONG cbOut);

// TRUE when the scrambled typed password matches the stored form: a whole
// crypt hash ("$y$", "$2b$", "$6$", "$7$") is verified; any other stored
// value is an older scrambled text and compared byte for byte in constant
// time. An empty stored value means no password: only an empty typed text
// matches.
BOOL PwdVerify(PCSZ pszScrambledTyped, PCSZ pszStored);

// TRUE when the stored value is a whole crypt hash this system can verify
// (costs one hash).
BOOL PwdIsHashed(PCSZ pszStored);
