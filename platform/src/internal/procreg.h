// The machine's process registry: which processes of the machine run, the
// program each runs and the modules each has loaded. A named object of the
// machine's namespace: a fixed table of records written under a
// process-shared lock. A record names its process by id and start time, so
// a process that ended, died or whose id was reused is recognised and its
// record dropped by whoever looks.
//
// Every record is read as another process of the machine may have left it
// (half written by a process that died): checked before it is used.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/process_mark.h"
#include "os2/types.h"

namespace kv::procreg {

inline constexpr std::size_t kMaxProcesses = 64;
inline constexpr std::size_t kMaxModules = 16;  // per process
inline constexpr std::size_t kNameSize = CCHMAXPATH;

// A host file as the registry knows it (device and inode).
struct FileKey {
    std::uint64_t dev;
    std::uint64_t ino;
    bool operator==(const FileKey& o) const { return dev == o.dev && ino == o.ino; }
};

// One record of the shared table, as it lies in shared memory.
struct ModuleSlot {
    FileKey key;
    char name[kNameSize];  // full OS/2 name; empty: slot unused
};
struct Record {
    std::uint32_t used;  // 0 free, 1 in use
    std::uint32_t cModules;
    std::int64_t pid;
    std::int64_t started;
    std::int64_t parent;
    FileKey program{};
    char programName[kNameSize];
    ModuleSlot modules[kMaxModules];
};

// A record as read and checked.
struct Module {
    FileKey key;
    std::string name;
};
struct Entry {
    process::Mark mark;
    std::int64_t parent = 0;
    FileKey program{};
    std::string programName;
    std::vector<Module> modules;
};

// The records in bytes (whole records only, as in the table); records that
// are not in use or do not hold together are left out.
std::vector<Entry> Decode(const std::uint8_t* bytes, std::size_t size);

// The key of a host file; false when it cannot be looked at.
bool KeyOf(const std::string& hostPath, FileKey& key);

// This process, on its first registry call: its record (program from the
// host's view of it) unless its parent wrote one already.
void RegisterSelf();
// A child that this process started; dropped again by Forget.
void AddChild(pid_t pid, const std::string& hostProgram, const std::string& os2Program);
void Forget(pid_t pid);
// Modules of this process, as it loads and frees them.
void ModuleLoaded(const std::string& hostPath, const std::string& os2Name);
void ModuleFreed(const std::string& os2Name);

// The live processes of the machine (dead records are dropped on the way).
std::vector<Entry> Live();
// True when pid is a live process of the machine's registry.
bool IsMember(std::int64_t pid);
// True when a live process of the machine runs the file or has it loaded.
bool Busy(const FileKey& key);
// The same for a host file (false for one that cannot be looked at).
bool BusyFile(const std::string& hostPath);

}  // namespace kv::procreg
