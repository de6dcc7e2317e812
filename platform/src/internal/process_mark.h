// A process of the host told apart from a later one with the same id: its
// id and its start time (clock ticks after boot, from the host's process
// table). Kept in files and stores to find what a dead process left.
#pragma once

#include <cstdint>
#include <string>

namespace kv::process {

struct Mark {
    std::int64_t pid = 0;
    std::int64_t started = 0;
};

const Mark& This();
// The mark of a running process; started -1 when it has ended.
Mark Of(std::int64_t pid);
bool Alive(const Mark& m);
// "<pid>-<started>", and back; false for a text that is no mark.
std::string ToText(const Mark& m);
bool FromText(const std::string& text, Mark& m);

}  // namespace kv::process
