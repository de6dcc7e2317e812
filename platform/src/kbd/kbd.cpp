// Kbd: keys of the console's back end, the console's ReadInput (keys and
// mouse events), and DosBeep.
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

// What KbdCharIn and ReadInput add to every key they hand on.
void MarkRead(KBDKEYINFO& key) {
    key.fbStatus |= KBDTRF_FINAL_CHAR_IN;
    key.time = static_cast<ULONG>(kv::clock::NowMs());
}

bool MouseOn() {
    auto& c = kv::console::detail::Get();
    std::lock_guard lock(c.mutex);
    return c.mouse;
}

}  // namespace

// The next key or mouse event. A mouse event the back end had already taken
// when the program switched the mouse off is dropped here.
bool kv::console::ReadInput(InputEvent& event, bool wait) {
    auto backend = detail::CurrentBackend();
    for (;;) {
        InputEvent next;
        if (!backend || !backend->ReadInput(next, wait, MouseOn())) {
            event = InputEvent{};
            return false;
        }
        if (next.kind == InputEvent::Kind::Key) {
            MarkRead(next.key);
            KV_TRACE(Kbd, "ReadInput: %s", KeyKind(next.key));
            event = next;
            explicit_bzero(&next, sizeof next);
            return true;
        }
        if (next.kind == InputEvent::Kind::Mouse && MouseOn()) {
            next.mouse.time = static_cast<ULONG>(kv::clock::NowMs());
            KV_TRACE(Kbd, "ReadInput: button %d %s at %d,%d", next.mouse.button,
                     next.mouse.pressed ? "pressed" : "released", next.mouse.column, next.mouse.row);
            event = next;
            return true;
        }
    }
}

extern "C" {

APIRET16 APIENTRY KbdCharIn(PKBDKEYINFO pkbci, USHORT fWait, HKBD hkbd) {
    KV_TRACE(Kbd, "KbdCharIn(%p, %u, %u)", static_cast<void*>(pkbci), fWait, hkbd);
    if (hkbd != 0) return ERROR_KBD_INVALID_HANDLE;
    if (!pkbci) return ERROR_INVALID_PARAMETER;
    if (fWait != IO_WAIT && fWait != IO_NOWAIT) return ERROR_KBD_INVALID_IOWAIT;
    kv::console::InputEvent event;
    auto backend = kv::console::detail::CurrentBackend();
    bool got = backend && backend->ReadInput(event, fWait == IO_WAIT, false);
    if (got) {
        MarkRead(event.key);
        KV_TRACE(Kbd, "KbdCharIn: %s", KeyKind(event.key));
    } else {
        event.key = KBDKEYINFO{};
    }
    *pkbci = event.key;
    explicit_bzero(&event, sizeof event);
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
