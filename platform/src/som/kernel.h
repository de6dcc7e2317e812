// The class kernel's own parts that the object runtime uses.
#pragma once

#include <string>

namespace kv::som {

// The class table in the system profile: one key per registered class, its
// value the module (name or OS/2 path) that holds the class.
constexpr const char* kClassTableApp = "PM_Workplace:ClassTable";

// The module registered for the class, empty when none.
std::string ModuleOfClass(const char* className);

}  // namespace kv::som
