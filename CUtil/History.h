// The history log of a user object: the multi-valued EA ".HISTORY" of its
// directory, one text per event ("Korvid: Profil umgeschaltet (21.12.05 /
// 14:05:33)"), oldest first, at most 256 entries of at most 63 characters.
#pragma once

#include "os2.h"

#define HISTORY_EANAME ".HISTORY"
#define HISTORY_MAXENTRIES 256
#define HISTORY_MAXTEXT 63
// Every append of every process of the machine holds this mutex semaphore
// around its read-insert-write, waiting at most HISTORY_LOCKTIMEOUT
// milliseconds (platform clock) for it.
#define HISTORY_LOCKNAME "\\SEM32\\Korvid.History"
#define HISTORY_LOCKTIMEOUT 10000

// Appends the entry "szUser: szEvent (date / time)" for now to the log of
// the directory szFileName, dropping the oldest entry of a full log.
// Returns nonzero when the new log was written; zero, and nothing written,
// when the existing log cannot be read (no such path, an EA of another
// type), the entry text cannot be made, the lock is not had within its
// time-out, or the write fails. Without country information the date and
// time are left empty: "Korvid: Initialisierung ( / )".
BOOL History(PCSZ szFileName, PCSZ szUser, PCSZ szEvent);
