// The resource compiler: a resource script and the headers it includes
// become records of the platform's parsed forms (kv/resource.h), one per
// (type, id). docs/resources.md describes the language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv/resource.h"
#include "rc/diagnostic.h"
#include "rc/files.h"
#include "rc/preprocess.h"

namespace kv::rc {

struct Resource {
    std::uint16_t type = 0;  // RT_*
    std::uint16_t id = 0;
    Location where;
    kv::res::DialogTemplate dialog;                        // RT_DIALOG
    kv::res::MenuTemplate menu;                            // RT_MENU
    std::string text;                                      // RT_STRING, RT_MESSAGE; RT_POINTER: the glyph
    std::vector<kv::res::HelpTableEntry> helpTable;        // RT_HELPTABLE
    std::vector<kv::res::HelpSubtableEntry> helpSubtable;  // RT_HELPSUBTABLE
};

struct Script {
    std::vector<Resource> resources;  // ordered by type, then id
    std::vector<std::string> files;   // every file read (for the depfile)
};

// False with the first fault of the script (file and line) in `error`.
bool Compile(const std::string& scriptPath, const Options& options, FileSource& source, Script& out,
             Diagnostic& error);

// The word a script and a message use for a type ("dialog", "string", ...).
const char* TypeName(std::uint16_t type);

}  // namespace kv::rc
