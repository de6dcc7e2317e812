// Kbd: keys of the console's back end, and DosBeep.
#include <string.h>

#include "kv/clock.h"
#include "kv/trace.h"
#include "os2/dossys.h"
#include "os2/errors.h"
#include "os2/kbd.h"
#include "vio/console_state.h"

#define ERROR_INVALID_FREQUENCY 395

namespace {

// What a trace may say of a key: its kind, never which character or
// physical key it was (a typed password would stand in the trace).
const char* KeyKind(const KBDKEYINFO& key) {
    bool extended = key.chChar == 0 || key.chChar == 0xE0;
    if (extended) return "extended key";
    return key.chChar < 0x20 ? "control key" : "character key";
}

}  // namespace

extern "C" {

APIRET16 APIENTRY KbdCharIn(PKBDKEYINFO pkbci, USHORT fWait, HKBD hkbd) {
    KV_TRACE(Kbd, "KbdCharIn(%p, %u, %u)", static_cast<void*>(pkbci), fWait, hkbd);
    if (hkbd != 0) return ERROR_KBD_INVALID_HANDLE;
    if (!pkbci) return ERROR_INVALID_PARAMETER;
    if (fWait != IO_WAIT && fWait != IO_NOWAIT) return ERROR_KBD_INVALID_IOWAIT;
    KBDKEYINFO key{};
    auto backend = kv::console::detail::CurrentBackend();
    bool got = backend && backend->ReadKey(key, fWait == IO_WAIT);
    if (got) {
        key.fbStatus |= KBDTRF_FINAL_CHAR_IN;
        key.time = static_cast<ULONG>(kv::clock::NowMs());
        KV_TRACE(Kbd, "KbdCharIn: %s", KeyKind(key));
    } else {
        key = KBDKEYINFO{};
    }
    *pkbci = key;
    explicit_bzero(&key, sizeof key);
    return NO_ERROR;
}

// The console has no tone generator: the terminal rings its bell, the
// headless screen counts. The call does not wait for the duration.
APIRET APIENTRY DosBeep(ULONG freq, ULONG dur) {
    KV_TRACE(Vio, "DosBeep(%u, %u)", freq, dur);
    if (freq < 0x25 || freq > 0x7FFF) return ERROR_INVALID_FREQUENCY;
    auto& c = kv::console::detail::Get();
    std::shared_ptr<kv::console::detail::Backend> backend;
    {
        std::lock_guard lock(c.mutex);
        ++c.beeps;
        backend = c.backend;
    }
    if (backend) backend->Beep();
    return NO_ERROR;
}

}  // extern "C"
