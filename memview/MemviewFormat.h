// The text Memview prints for a shared state block, as a pure function of the
// block's bytes, so that a block written by anyone can be shown safely.
#pragma once

#include <string>

#include "os2/types.h"

// The one line printed when there is no block.
#define MEMVIEW_NOT_FOUND "Shared memory not found!\n"

// The dump of a block of cbBlock bytes (normally 65536), in code page 850.
// The string fields are offsets into the block and are printed thus:
//   0                          nothing (no pointer)
//   outside the string area    "(invalid offset 0x1234)"
//   a zero-terminated text     the text, up to its first zero
//   no zero before the end     the bytes up to the block's end, then "(unterminated)"
// Nothing outside the cbBlock bytes is ever read. A block shorter than its
// header gives MEMVIEW_NOT_FOUND.
std::string MemviewFormat(const BYTE* pBlock, ULONG cbBlock);
