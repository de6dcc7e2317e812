// The emulated machine: its drives and its namespace of named objects.
//   OS2_DRIVES     "C=/srv/m/C;D=/mnt/x": host folder of each drive
//   OS2_BOOTDRIVE  letter of the boot drive (default C)
//   OS2_MACHINE    name of the machine's namespace for \SHAREMEM\, \SEM32\,
//                  \QUEUES\ objects (default: "default", one per host user)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- The running machines of this host user -------------------------------
// boot records every machine it runs, so that a tool started by a person
// finds the running machine without being told. The records live in a
// folder of the machine's user only: $XDG_RUNTIME_DIR/korvid, else
// ${TMPDIR:-/tmp}/kv-<uid>. Each running machine has a folder of its own
// there, made by boot and owner-only like the record folder, that holds the
// record "machine", boot's control FIFO and the card reader's pipe. It goes
// when the machine stops. A record whose boot process has ended (boot was
// killed) is stale: whoever lists the machines ignores it and removes its
// folder. A folder, record or pipe that another host user owns or may use
// is refused, never read or written.

struct Running {
    std::string name;                  // OS2_MACHINE
    std::string drives;                // OS2_DRIVES
    char bootDrive = 'C';              // OS2_BOOTDRIVE
    std::string folder;                // the machine folder boot was given
    std::string card;                  // the card reader's pipe (KV_CARD_PIPE)
    std::string control;               // boot's control FIFO (OS2_BOOT_CONTROL)
    long bootPid = 0;                  // boot's process id
    unsigned long long bootStart = 0;  // and its start time, against a reused id
    std::string dir;                   // the machine's own folder of the record
};

// The folder of the records (whether or not it exists).
std::string RecordFolder();
// boot: a new folder of the machine below the record folder (made, owner-
// only, when missing). ERROR_ACCESS_DENIED when the record folder is another
// host user's, a link, or open to others; ERROR_CANNOT_MAKE otherwise.
APIRET MakeRunFolder(std::string_view machine, std::string& dir);
// boot: records this process as the boot of m, in m.dir (bootPid and
// bootStart are set here). The record appears whole or not at all.
// ERROR_INVALID_PARAMETER for a value with a line end.
APIRET WriteRecord(Running& m);
// Removes a machine's own folder: the record first, then the pipes in it.
void RemoveRunFolder(const std::string& dir);
// The machines that run now, by name; stale records are removed on the way.
// No record folder: none runs. ERROR_ACCESS_DENIED when it is refused.
APIRET ListRunning(std::vector<Running>& machines);
// For a tool a person starts: the settings its environment lacks
// (OS2_MACHINE, OS2_DRIVES, OS2_BOOTDRIVE, KV_CARD_PIPE) are taken from the
// running machine into this process's environment, and the platform
// reloads them. Explicit settings win: with OS2_MACHINE or OS2_DRIVES set,
// only the record of that machine (that name, else those drives) fills
// what is missing, and without one nothing changes. Without either, the one
// machine that runs; ERROR_NOT_READY when none runs, ERROR_BAD_ENVIRONMENT
// when several run, ERROR_ACCESS_DENIED when the record folder is refused,
// each with why telling what to do (English, for the tools' messages).
APIRET UseRunning(std::string& why);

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
