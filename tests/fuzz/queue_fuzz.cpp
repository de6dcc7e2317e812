// A queue's element table lies in memory every writer of the machine can
// change. Whatever it holds, the owner picks only valid elements inside the
// table, and walking the queue element by element ends, each element once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "internal/queue_ring.h"

using kv::queue::Ring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Ring ring;
    std::memset(static_cast<void*>(&ring), 0, sizeof ring);
    std::memcpy(static_cast<void*>(&ring), data, size < sizeof ring ? size : sizeof ring);
    if (!kv::queue::ValidRing(ring)) return 0;
    std::uint32_t valid = 0;
    for (const auto& s : ring.slot)
        if (kv::queue::ValidSlot(s)) ++valid;
    std::set<std::uint32_t> seen;
    std::uint32_t after = 0;
    for (;;) {
        int at = kv::queue::Pick(ring, after);
        if (at < 0) break;
        if (static_cast<std::uint32_t>(at) >= kv::queue::kSlots) std::abort();
        const auto& s = ring.slot[at];
        if (!kv::queue::ValidSlot(s)) std::abort();
        if (!seen.insert(s.code).second) std::abort();  // the walk came back: it would never end
        if (seen.size() > valid) std::abort();
        int again = kv::queue::FindCode(ring, s.code);
        if (again < 0 || static_cast<std::uint32_t>(again) >= kv::queue::kSlots) std::abort();
        after = s.code;
    }
    return 0;
}
