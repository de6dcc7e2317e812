// The emulated machine: its drives and its namespace of named objects.
//   OS2_DRIVES     "C=/srv/m/C;D=/mnt/x": host folder of each drive
//   OS2_BOOTDRIVE  letter of the boot drive (default C)
//   OS2_MACHINE    name of the machine's namespace for \SHAREMEM\, \SEM32\,
//                  \QUEUES\ objects (default: "default", one per host user)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os2/types.h"

namespace kv::machine {

// Re-reads the settings above and resets the current drive and directories.
// Called once by the platform itself; tests call it after changing them.
void Reload();

char BootDrive();
std::optional<std::string> DriveRoot(char letter);  // host folder of a drive
std::string Name();

// Host name of a named object of this machine: kind is "shm", "sem", "mtx",
// "que"; os2Name the OS/2 name ("\SEM32\Korvid.Marlo"), compared without case.
std::string ObjectName(std::string_view kind, std::string_view os2Name);
// Removes every named object of this machine (used by boot when the machine
// stops, and by tests).
void RemoveNamespace();

}  // namespace kv::machine

namespace kv::path {

// An OS/2 path turned into what the platform works with.
struct Resolved {
    char drive = 0;        // upper-case drive letter
    std::string os2;       // fully qualified: "C:\KORVID\Benutzer" (names as found on disk)
    std::string key;       // drive-relative, upper-cased: "\KORVID\BENUTZER" (EA store key; "\" for the root)
    std::string host;      // host path, UTF-8: existing names as on disk, new ones as given
    std::string hostRoot;  // host folder of the drive
    bool exists = false;   // the whole path exists on the host
};

// Qualifies the path against the process's current drive and directory,
// folds "." and "..", never climbing above the drive's root, and matches
// each existing name without case (an exact match first). Fails with
// ERROR_INVALID_DRIVE for an unmapped drive, ERROR_PATH_NOT_FOUND when a
// directory on the way does not exist, ERROR_FILENAME_EXCED_RANGE for a
// path longer than CCHMAXPATH - 1, ERROR_INVALID_NAME for bad characters.
APIRET Resolve(std::string_view os2Path, Resolved& out);

// The OS/2 name of a host path below a drive root ('\0' drive when none).
bool FromHost(std::string_view hostPath, std::string& os2Path);

}  // namespace kv::path
