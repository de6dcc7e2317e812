// Small giveable blocks come from a pool of the process that allocates
// them: one host object per process with a table of slots, mapped once by
// every process that takes blocks from it. Allocating, giving, taking and
// freeing such a block is a change of the slot's list of users under the
// pool's lock, without a host file per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/givemem.h"
#include "internal/process_mark.h"
#include "os2/types.h"

namespace kv::mem::pool {

constexpr std::uint32_t kPooled = 0x80000000u;  // in BlockId::serial
constexpr std::size_t kSlotSize = 4096;          // the largest block a pool holds

inline bool IsPooled(const BlockId& id) { return (id.serial & kPooled) != 0; }

// A pool mapped in this process.
struct Pool;
using PoolRef = std::shared_ptr<Pool>;

// A block of this process's pool with this process as its holder; false
// when cb is larger than a slot, or no pool or free slot can be had.
bool Alloc(ULONG cb, ULONG flag, BlockId& id, void*& data, PoolRef& pool);
// Gives the block to the process `to` with the access flag (widened when
// given before). ERROR_NOT_ENOUGH_MEMORY when the block has too many users.
APIRET Give(const PoolRef& pool, const BlockId& id, const process::Mark& to, ULONG flag);
// Maps a block given to this process and makes this process a holder in
// place of the gift; data is the block's start in this process, size its
// size. ERROR_ACCESS_DENIED when it was not given to this process,
// ERROR_INVALID_ADDRESS when it is gone or offset lies outside it.
APIRET Take(const BlockId& id, ULONG offset, void*& data, ULONG& size, PoolRef& pool);
// Gives up the gift to this process of a block this process holds already.
void ForgetGift(const PoolRef& pool, const BlockId& id);
// This process lets go of a block it holds at data.
void Release(const PoolRef& pool, const BlockId& id, void* data);
// Gives up a gift to this process that will not be taken.
void Drop(const BlockId& id);
// The blocks of all pools of the machine that a living process holds or is
// due to take.
int BlocksInUse();

}  // namespace kv::mem::pool
