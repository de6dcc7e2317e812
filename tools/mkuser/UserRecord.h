// The user record of a user object and its copy in the EAs of the user's
// directory, as the user object class writes them at every save. mkuser
// writes that copy for a user made without the class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "UserFlags.h"
#include "os2/dosfile.h"
#include "os2/types.h"

namespace mkuser {

// The bits of the record's ulFlag: FL_* of UserFlags.h.

// All texts are code page 850.
struct UserRecord {
    ULONG ulFlag = FL_NEWUSER;
    std::string storedPassword;  // the stored form of the scrambled password (empty: none)
    std::string cardIndex;       // the card index of that password (empty: none)
    std::string environment;     // lines NAME=value, each ended by a line feed
    std::string userResource;
    std::string systemResource;
    std::string userProfile = "OS2.INI";
    std::string systemProfile = "OS2SYS.INI";
    std::string protShell;
    std::string title;           // the folder's title: ".LONGNAME"
};

// The record of a new user on a machine with this boot drive: resource
// files on the boot drive, profile names, flags 0x63C.
UserRecord NewUser(char bootDrive);

struct Ea {
    std::string name;
    USHORT type = EAT_ASCII;  // EAT_ASCII: value is the text; EAT_BINARY: the bytes;
                                 // EAT_MVST: one EAT_ASCII value, the text
    std::string value;
};

// The EAs in the order the class writes them, then the card index
// "KORVID.CARDINDEX" (empty without FL_PWDENABLE, like the password), then
// ".LONGNAME". Empty values stay (a present EA of length 0), so a record
// written anew never keeps the index of an older password.
std::vector<Ea> UserEas(const UserRecord& record);

// The user object's own record, as the object runtime keeps it: the EA
// ".CLASSINFO" (EAT_BINARY) with the class "Korvid", the title, the styles
// the flags give, and the record under the class key "Korvid", keys 1 to 9.
// A user made by mkuser so wakes as a user object.
Ea ObjectStoreEa(const UserRecord& record);

// The stored form and the card index of a typed password (code page 850, at
// most 127 characters): scrambled, then hashed (empty stays empty) and
// indexed with the machine's card key (made when missing). False when the
// password is too long or cannot be stored. rcIndex: NO_ERROR, or why the
// card key could not be used (the index is then empty). Its working copies
// are wiped.
bool StorePassword(std::string_view typed, std::string& stored, std::string& cardIndex, APIRET& rcIndex);

// A flag word: a number (decimal or 0x hexadecimal) or FL_ names joined by
// '|', ',' or '+'. False for anything else.
bool ParseFlags(std::string_view text, ULONG& flags);

// The default environment of a new user: for PROTSHELL, RUNWORKPLACE,
// OS2_SHELL, COMSPEC and RESTARTOBJECTS, in this order, a line NAME=value
// with the value looked up by `lookup` (nullptr: unset), RESTARTOBJECTS
// falling back to REBOOTONLY; names without a value give no line.
std::string DefaultEnvironment(const char* (*lookup)(const char* name));

}  // namespace mkuser
