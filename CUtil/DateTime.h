// Date and time texts in the conventions of the country setting, and
// fixed-width decimal numbers.
#pragma once

#include "os2.h"

// Bit values of GetDateTime's ulMode.
#define GDT_TWODIGITYEAR 1  // the year modulo 100, two digits
#define GDT_USERPROFILE 2   // the user profile's "PM_National" settings override the country's

// Formats pDateTime into szTime (at most 13 bytes with the zero: "02:05:33 PM")
// and szDate (at most 11 bytes: "21.12.2005"); either may be null. Returns 0,
// or the error of the country query (then both texts are empty).
ULONG GetDateTime(PDATETIME pDateTime, ULONG ulMode, PSZ szTime, PSZ szDate);

// Writes usVal as fixed decimal digits into psz, N giving the place of the
// first digit (10: two digits, 1000: four); digits above it are dropped.
// Nothing is terminated; returns the position behind the last digit.
PSZ itoNc(PSZ psz, USHORT usVal, USHORT N);
