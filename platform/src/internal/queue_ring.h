// The element table of a queue as it lies in the queue's shared object.
// Every process of the machine that opened the queue writes into it, so
// the owner checks every field it reads.
#pragma once

#include <cstdint>

#include "os2/types.h"

namespace kv::queue {

constexpr std::uint32_t kRingMagic = 0x4B565155;  // "KVQU"
constexpr std::uint32_t kSlots = 256;
constexpr std::uint32_t kMaxPriority = 15;

struct Slot {
    std::uint32_t used;      // 0 free, 1 holds an element
    std::uint32_t code;      // element code: nonzero, unique among used slots
    ULONG request;
    ULONG length;
    std::uint64_t address;   // the writer's address
    std::int64_t writerPid;
    std::int64_t writerStarted;
    std::int64_t blockPid;   // 0: the address is in no giveable block
    std::int64_t blockStarted;
    std::uint32_t blockSerial;
    ULONG blockOffset;
    std::uint32_t priority;
    std::uint32_t reserved;
};

struct Ring {
    std::uint32_t magic;
    std::uint32_t order;  // QUE_FIFO, QUE_LIFO or QUE_PRIORITY
    std::int64_t ownerPid;
    std::int64_t ownerStarted;
    std::uint32_t nextCode;
    std::uint32_t slots;  // always kSlots
    Slot slot[kSlots];
};

// True when the ring's own fields are what a queue writes.
bool ValidRing(const Ring& r);
// True when a used slot holds an element that can be handed out.
bool ValidSlot(const Slot& s);
// The index of the element to hand out: the first in the queue's order
// (after 0) or the one following the element with code after; -1 when
// there is none. Slots that are not valid, and slots whose code an earlier
// slot has, are passed over.
int Pick(const Ring& r, std::uint32_t after);
// The index of the used, valid element with that code; -1 when none.
int FindCode(const Ring& r, std::uint32_t code);

}  // namespace kv::queue
