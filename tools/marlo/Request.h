// What the desktop switcher takes from the shared state block and what it
// makes of it, as functions without side effects (tests call them directly):
// the switch request, the profiles the workplace runs on and its
// environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Share.h"

namespace marlo {

// The current-user fields of the block as Marlo reads them at a request
// (or at its start, for the first workplace).
struct Request {
    std::string userIni;      // pszUserIni; empty: back to the root profiles
    std::string systemIni;    // pszSystemIni
    std::string environment;  // pszEnvironment: lines NAME=value (CR LF or LF)
    ULONG flags = 0;          // ulFlag: FL_CLOSEAPPL asks for the applications to be closed
    // False when a slot holds no zero within its 256 bytes: the request is
    // damaged (or being written) and is not acted on.
    bool intact = true;
};

// The request as the block holds it now. A field that holds no pointer, or
// one outside the string area, counts as empty (a block of a login program
// that has not laid out its slots yet asks for the root profiles).
Request ReadRequest(const SHARE1* pShare);

// The two profiles a workplace runs on.
struct Profiles {
    std::string userIni;    // USER_INI of the workplace
    std::string systemIni;  // SYSTEM_INI of the workplace
    bool root = false;      // the root profiles (no user's)
};

// A user's profile from the request; its system profile from the request,
// or the root one when the request names none. With an empty pszUserIni the
// root profiles: pszRootUserIni and pszRootSystemIni of the block (pShare
// may be NULL), each one that is empty there taken from Marlo's own
// USER_INI and SYSTEM_INI (the login program empties the root paths for a
// user with a private system profile, whose profiles then are the shell's
// own USER_INI and SYSTEM_INI).
Profiles ChooseProfiles(const Request& request, const SHARE1* pShare, const std::vector<std::string>& ownEnvironment);

// The value of a variable of an environment ("NAME=value" each), names
// compared exactly as DosScanEnv does; empty when it is not there.
std::string ValueOf(const std::vector<std::string>& environment, std::string_view name);

// Whether a name is one of the machine's own settings that a user's
// environment line never changes: the platform's OS2_* settings (drives,
// namespace, module path, ...), KV_* (the card reader's pipe) and the host
// loader's LD_*, compared without case.
bool IsMachineSetting(std::string_view name);

// The workplace's environment: Marlo's own, the request's lines on top of
// it, then USER_INI and SYSTEM_INI of the profiles. The lines follow the
// login program's rules for a user's environment: lines are separated by
// CR and/or LF; a variable of Marlo's own is dropped when a line names it
// (names compared without case); a line NAME=value is added with its name
// upper-cased, a line "NAME=" only removes NAME; a line without "=" or
// without a name is ignored. Of two lines of one name the later counts. A line that names a machine setting
// (IsMachineSetting) is ignored, its name goes into *pDropped (may be NULL).
// USER_INI and SYSTEM_INI are always the profiles' (a line cannot change
// them); an empty profile path leaves the variable out.
std::vector<std::string> WorkplaceEnvironment(const std::vector<std::string>& ownEnvironment, std::string_view lines,
                                              const Profiles& profiles, std::vector<std::string>* pDropped = nullptr);

// The environment as DosExecPgm takes it: "A=1\0B=2\0\0".
std::string EnvironmentBlock(const std::vector<std::string>& environment);

}  // namespace marlo
