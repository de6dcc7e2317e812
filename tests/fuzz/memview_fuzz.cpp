// Any bytes as a shared state block (cut or zero-padded to its 65536 bytes):
// Memview's dump and the block's string helpers must stay inside it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "MemviewFormat.h"
#include "Share.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<ULONG[]> buf(new ULONG[SHARE_SIZE / sizeof(ULONG)]());
    BYTE* pBlock = reinterpret_cast<BYTE*>(buf.get());
    std::memcpy(pBlock, data, size < SHARE_SIZE ? size : SHARE_SIZE);
    PSHARE1 pShare = reinterpret_cast<PSHARE1>(pBlock);

    std::string dump = MemviewFormat(pBlock, SHARE_SIZE);
    if (dump.rfind("Contents of shared memory:\n", 0) != 0) __builtin_trap();
    // The same bytes as a shorter block.
    MemviewFormat(pBlock, static_cast<ULONG>(size < SHARE_SIZE ? size : SHARE_SIZE));

    // A writer that meets such a block.
    for (ULONG ulField : {pShare->pszRootUserIni, pShare->pszRootSystemIni, pShare->pszUserIni, pShare->pszSystemIni,
                          pShare->pszEnvironment}) {
        if (std::strlen(ShareString(pShare, ulField)) >= SHARE_SIZE) __builtin_trap();
    }
    if (ShareLayoutSlots(pShare)) {
        ShareWriteSlot(pShare, pShare->pszUserIni, ShareString(pShare, pShare->pszRootUserIni));
        ShareWriteEnvironment(pShare, ShareString(pShare, pShare->pszSystemIni));
    }
    ShareEmptyRootPaths(pShare);
    return 0;
}
