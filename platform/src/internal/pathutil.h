// Internals of drives, paths and the per-process current directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kv/machine.h"
#include "os2/types.h"

namespace kv::path {

enum class Wildcards {
    Reject,       // '*' and '?' are invalid anywhere
    AllowInLast,  // the last name may hold '*' and '?'; it is then not looked up
};

APIRET Resolve(std::string_view os2Path, Resolved& out, Wildcards wildcards);

// The drive's extended-attribute store, "EA DATA. SF" in the root folder,
// and its "-wal", "-shm" and "-journal" companions: listed by no search and
// refused to every file call.
inline constexpr std::string_view kStoreFileName = "EA DATA. SF";
bool IsStoreFile(const Resolved& r);

// The entries of a ';'-separated list of OS/2 paths (LIBPATH, PATH), empty
// ones left out.
std::vector<std::string> SplitPathList(std::string_view list);

// Host spelling (UTF-8) of one CP850 name.
std::string HostName(std::string_view cp850Name);

// Last name of an OS/2 path ("C:\A\B.TXT" -> "B.TXT"; "C:\" -> "").
std::string_view LastName(std::string_view os2Path);

}  // namespace kv::path

namespace kv::curdir {

// Current drive letter of the process (upper case) and the current
// directory of a drive, drive-relative with names as found ("\KORVID\Benutzer",
// "\" for the root).
char Drive();
std::string Dir(char drive);
void SetDrive(char drive);
void SetDir(char drive, std::string dir);
// Back to the boot drive and every drive's root.
void Reset(char bootDrive);

}  // namespace kv::curdir
