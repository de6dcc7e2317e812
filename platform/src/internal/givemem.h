// Giveable blocks as the queues see them: a block's identity travels in a
// queue element, and the owner of the queue maps the block from it.
#pragma once

#include <cstdint>

#include "os2/types.h"

namespace kv::mem {

// A giveable block of the machine: the process that allocated it and a
// number of that process.
struct BlockId {
    std::int64_t pid = 0;
    std::int64_t started = 0;
    std::uint32_t serial = 0;
};

// True when pb lies in a giveable block this process has: its identity and
// the offset of pb in it.
bool FindGiveable(const void* pb, BlockId& id, ULONG& offset);
// The address of offset in the block, mapped in this process: a block this
// process has already gives the same address again (counted, freed once per
// take); else the block must have been given to this process.
// ERROR_ACCESS_DENIED when it was not, ERROR_INVALID_ADDRESS when the block
// is gone or offset lies outside it.
APIRET TakeGiven(const BlockId& id, ULONG offset, PVOID& pb);
// Gives up a gift to this process that will not be taken (an element that
// was purged or never read); the block goes when nobody else holds it.
void DropGift(const BlockId& id);

}  // namespace kv::mem
