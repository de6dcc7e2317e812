// User objects for the login program's tests: a directory with the EA copy
// of a user record, as the user object class writes it.
#pragma once

#include <string>

#include "os2.h"

namespace fixture {

struct NewUser {
    std::string dir;        // OS/2 path of the user's directory
    std::string title;      // ".LONGNAME"; empty: no such EA
    std::string password;   // clear text; empty: no password
    ULONG ulFlag = 0x63C;
    std::string protShell;
    std::string environment;
    std::string userProfile = "OS2.INI";
    std::string systemProfile;  // written only with FL_PRIVATESYS
    std::string userResource = "C:\\OS2\\INI.RC";
    std::string systemResource;
    bool oldPasswordForm = false;  // store the scrambled text itself
    std::string type = "Korvid";   // first value of ".TYPE"; empty: no ".TYPE"
};

// Creates the directory (and its parents) and writes the EAs.
void MakeUser(const NewUser& user);
// The stored form of a clear password (scrambled, then hashed).
std::string StoredForm(const std::string& clear);
// Writes a file with the given bytes on an OS/2 path.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadText(const std::string& path, const char* ea);
// The entries of ".HISTORY".
std::string HistoryOf(const std::string& dir);

}  // namespace fixture
