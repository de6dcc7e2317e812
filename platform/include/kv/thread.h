// Thread numbers of the OS/2 personality, for the platform's own use (trace
// lines, mutex owners). The main thread is 1; every other thread gets the
// next free number when it is created by DosCreateThread or, for a thread
// the host made, when it first asks.
#pragma once

#include "os2/types.h"

namespace kv::thread {

TID CurrentTid();

}  // namespace kv::thread
