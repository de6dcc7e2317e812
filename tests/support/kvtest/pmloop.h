// The message loop of a test that runs its windows on its own thread, as a
// program would, under the PM test driver (kv/pmtest.h).
#pragma once

#include "kv/pmtest.h"
#include "os2/pmwin.h"

namespace kvtest {

// Dispatches the messages that wait, without waiting for more.
inline void Pump(HAB hab) {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
}

// Runs the message loop until the driver's script has ended.
inline void RunScript(kv::pmtest::Driver& driver, HAB hab, HMQ hmq) {
    driver.Do([hmq] { WinPostQueueMsg(hmq, WM_QUIT, nullptr, nullptr); });
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
}

}  // namespace kvtest
