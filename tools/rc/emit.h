// What rc writes: the C++ source of a module's resource table, and the
// depfile that names every file the script read.
#pragma once

#include <string>
#include <vector>

#include "rc/compiler.h"

namespace kv::rc {

// A source with one byte array per resource, the kv::res::Entry table, the
// kv::res::Table and a static object that registers the table while the
// module is loaded.
std::string GeneratedSource(const Script& script, const std::string& scriptPath);

// "output: file file ..." in the make syntax that Ninja reads.
std::string Depfile(const std::string& output, const std::vector<std::string>& files);

}  // namespace kv::rc
