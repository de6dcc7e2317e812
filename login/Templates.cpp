// The dialog templates of the login program: the login screen, the wait
// window, the administrator password dialog, the setup dialog and the
// shutdown screen.
#include "Avelin.h"
#include "kv/cp850.h"

using namespace kv::literals;

namespace {

// Describes the program's dialogs as one flat table of text-mode cells. A TWK_DIALOG entry opens a
// dialog and the control entries after it belong to it, up to the next TWK_DIALOG. The dialog
// procedures reach the controls by their ids, so ids and table must stay in step. The texts are
// code page 850, one byte and so one cell per character.
constexpr auto kLoginTitle = "OS/2 - Korvid"_cp850;
constexpr auto kVersion = "Avelin V. 1.1"_cp850;
// Exactly 46 characters, the width of its entry in the table; a longer text needs a wider entry.
constexpr auto kRootHint = "'ROOT' eingeben für Standard-Arbeitsoberfläche"_cp850;
constexpr auto kUser = "Benutzer:"_cp850;
constexpr auto kPassword = "Paßwort:"_cp850;
constexpr auto kOk = "OK"_cp850;
constexpr auto kDefault = "Default starten"_cp850;
constexpr auto kSetup = "Setup"_cp850;
// Used for the login button and for the title of the shutdown dialog. Button entries are at least
// four cells wider than their text: 14 characters here, 18 cells there.
constexpr auto kShutdown = "Systemabschluß"_cp850;
constexpr auto kKeys = "Enter=<OK>    F2=<Default starten>    F9=<Setup>    F10=<Systemabschluß>"_cp850;
constexpr auto kWait = "Benutzer-Initialisierung..."_cp850;
constexpr auto kPwdTitle = "Paßwort"_cp850;
constexpr auto kDefUser = "Default-Benutzer"_cp850;
constexpr auto kTimeout = "Timeout:"_cp850;
constexpr auto kAdminPwd = "Administrator Paßwort:"_cp850;
constexpr auto kRepeat = "Wiederholung:"_cp850;
constexpr auto kClearPwd = "Paßwort löschen"_cp850;
constexpr auto kCancel = "Abbruch"_cp850;
constexpr auto kHalting = "System wird angehalten..."_cp850;

// For controls that are never addressed; converted to ULONG, -1 equals TWID_NONE.
constexpr LONG kNoId = -1;

}  // namespace

// Control positions count from the dialog's corner: the password entry at 2, 2 in the dialog at
// 20, 8 lands on cell 22, 10. DID_OK and DID_PASSWORD recur because look-ups go through the
// dialog's window. The last entry, with id 0 and no text, ends the table.
const TWTEMPLATE atmplAvelin[] = {
    {TWK_DIALOG, DLG_LOGIN, kLoginTitle, 0, 0, 80, 25, 0},
    {TWC_STATIC, kNoId, kVersion, 4, 2, 15, 1, 0},
    {TWC_STATIC, kNoId, kRootHint, 10, 6, 46, 1, 0},
    {TWC_STATIC, DID_COUNTDOWN, "", 61, 2, 17, 1, 0},
    {TWC_STATIC, kNoId, kUser, 10, 9, 60, 1, 0},
    {TWC_ENTRY, DID_USERNAME, "", 10, 10, 60, 1, TES_AUTOSCROLL},
    {TWC_STATIC, DID_PWDLABEL, kPassword, 10, 12, 60, 1, 0},
    {TWC_ENTRY, DID_PASSWORD, "", 10, 13, 60, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_BUTTON, DID_OK, kOk, 10, 20, 6, 1, TBS_DEFAULT},
    {TWC_BUTTON, DID_DEFAULT, kDefault, 19, 20, 19, 1, 0},
    {TWC_BUTTON, DID_SETUP, kSetup, 40, 20, 9, 1, 0},
    {TWC_BUTTON, DID_SHUTDOWN, kShutdown, 52, 20, 18, 1, 0},
    {TWC_STATIC, kNoId, kKeys, 4, 23, 73, 1, 0},

    {TWK_DIALOG, DLG_WAIT, "", 20, 10, 40, 5, 0},
    {TWC_STATIC, kNoId, kWait, 4, 2, 34, 1, 0},

    {TWK_DIALOG, DLG_ADMINPWD, kPwdTitle, 20, 8, 40, 6, 0},
    {TWC_ENTRY, DID_PASSWORD, "", 2, 2, 36, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_BUTTON, DID_OK, kOk, 5, 4, 6, 1, TBS_DEFAULT},

    {TWK_DIALOG, DLG_SETUP, kSetup, 10, 5, 60, 15, 0},
    {TWC_STATIC, kNoId, kDefUser, 2, 3, 40, 1, 0},
    {TWC_ENTRY, DID_DEFUSER, "", 2, 4, 40, 1, TES_AUTOSCROLL},
    {TWC_STATIC, kNoId, kTimeout, 2, 6, 9, 1, 0},
    {TWC_ENTRY, DID_TIMEOUT, "", 12, 6, 4, 1, 0},
    {TWC_STATIC, kNoId, kAdminPwd, 2, 8, 23, 1, 0},
    {TWC_ENTRY, DID_NEWPWD, "", 25, 8, 33, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_STATIC, kNoId, kRepeat, 2, 10, 44, 1, 0},
    {TWC_ENTRY, DID_REPEATPWD, "", 25, 10, 33, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_BUTTON, DID_OK, kOk, 2, 12, 6, 1, TBS_DEFAULT},
    {TWC_BUTTON, DID_CLEARPWD, kClearPwd, 17, 12, 20, 1, 0},
    {TWC_BUTTON, DID_CANCEL, kCancel, 47, 12, 11, 1, 0},

    {TWK_DIALOG, DLG_SHUTDOWN, kShutdown, 0, 0, 80, 25, 0},
    {TWC_STATIC, DID_SHUTDOWNTEXT, kHalting, 20, 11, 40, 1, 0},

    {TWK_DIALOG, 0, nullptr, 0, 0, 0, 0, 0},
};
