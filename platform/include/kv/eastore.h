// What a tool can learn of a drive's EA store beyond the return codes.
#pragma once

#include <string>

namespace kv::ea {

// Why the store of a drive last failed in this process (a damaged file, a
// link or another user's file refused), in plain words; empty when it has
// not failed. Also written to the trace (channel sys) when it happens.
std::string StoreProblem(char drive);

}  // namespace kv::ea
