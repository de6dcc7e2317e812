// UNPACK.EXE's work on the machine: one file of an installation archive
// written into a folder through the platform's file calls.
//
//   UNPACK <archive> <folder> /N:<file>
//
// <archive> and <folder> are OS/2 paths of the machine; <file> a plain file
// name (Archive.h). The file is written under a temporary name in the
// folder and then moved over <folder>\<file> in one step (kv::file::
// ReplaceFile), so that name holds the old file or the whole new one at any
// time and nothing is left of a failed extraction. The folder must exist.
// A target that a running program or a loaded module uses is refused by the
// platform and is a failure.
#pragma once

#include <string>
#include <vector>

#include "Archive.h"

namespace unpack {

// The exit codes of UNPACK.EXE.
enum ExitCode : int {
    kDone = 0,
    kWrongCall = 1,     // not two paths and one /N:<file>, or no plain file name
    kBadArchive = 2,    // the archive cannot be opened or read, is no ZIP archive or is damaged
    kNotInArchive = 3,  // no entry of that name
    kCannotWrite = 4,   // the folder is missing, the target is in use, the write failed
    kRefused = 5,       // the entry of that name is no regular file (a folder, link or device)
};

struct Call {
    std::string archive;  // OS/2 paths and the name in code page 850, as the program got them
    std::string folder;
    std::string name;
};

// The program's arguments (without argv[0]): two paths in this order and
// /N:<file> (or /n:) anywhere among them. False for anything else, with the
// German message (code page 850) that says how UNPACK is called.
bool ParseCall(const std::vector<std::string>& args, Call& call, std::string& message);

// The temporary name that UNPACK gives its file in the folder before it
// moves it into place; `attempt` counts names already taken.
std::string TemporaryName(unsigned long pid, unsigned attempt);

// Extracts call.name from call.archive into call.folder. Returns the exit
// code; for any other than kDone, message is the German sentence that says
// why (code page 850, without a line end).
int Run(const Call& call, std::string& message);

}  // namespace unpack
