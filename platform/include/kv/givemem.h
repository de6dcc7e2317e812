// A look at the giveable memory of the machine, for tests and tools.
#pragma once

namespace kv::mem {

// The giveable blocks of the machine that a process has or is due to take
// (a block whose host object is still there counts until it is gone).
int GiveableBlocksInUse();

}  // namespace kv::mem
