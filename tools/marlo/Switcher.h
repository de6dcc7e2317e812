// The desktop switcher: runs the workplace on the current user's profiles
// and, when "\SEM32\Korvid.Marlo" is posted, ends it and runs it again on
// the profiles the shared state block asks for. docs/machine.md ("The
// desktop switcher") has the whole story; in short:
//
//   start    creates "\SEM32\Korvid.Marlo" (reset), "\SEM32\Korvid.LockMarlo"
//            (posted) and "\SEM32\Korvid.SaveMarlo" (reset), opens the block,
//            makes its object window (hwndMarlo) and runs the workplace;
//   a post   reads the request; while the lock is reset it asks the desktop
//            to save (posts SaveMarlo) and waits for the lock, at most
//            20 s of the platform clock; closes the workplace's
//            applications when FL_CLOSEAPPL asks; ends the workplace
//            (SIGTERM, SIGKILL after a grace); runs it on the new profiles;
//   the end  when the workplace ends by itself (log off), or on Stop
//            (SIGTERM to Marlo): the workplace is ended, Marlo ends.
//
// Run works on the calling thread, which gets a PM message queue; the
// console is switched to the headless back end first, so nothing of
// Marlo's ever reaches the terminal the workplace owns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os2/pmwin.h"
#include "os2/types.h"

namespace marlo {

inline constexpr const char* kSwitchSemName = "\\SEM32\\Korvid.Marlo";
inline constexpr const char* kLockSemName = "\\SEM32\\Korvid.LockMarlo";
// Marlo's request to the running desktop to save its state: posted by
// Marlo, reset by the workplace when it has taken the request.
inline constexpr const char* kSaveSemName = "\\SEM32\\Korvid.SaveMarlo";
inline constexpr const char* kWorkplaceArgument = "/WORKPLACE";

// The message numbers Marlo publishes in the block (ulMsgPrfReset,
// ulMsgLogout): the messages of its object window (hwndMarlo). No message
// crosses processes on this machine, so only Marlo's own threads post them.
inline constexpr ULONG kMsgPrfReset = WM_USER + 0x4D0;  // a switch request was posted: take it
inline constexpr ULONG kMsgLogout = WM_USER + 0x4D1;    // end the session: the workplace, then Marlo

// ulFlag_Root: set while the workplace runs on the root profiles.
inline constexpr ULONG kFlagRootProfiles = 0x00000001;

// Times on the platform clock.
inline constexpr ULONG kLockWaitMs = 20000;    // for the desktop's save (dialog 1030: "in 20 Sekunden")
inline constexpr ULONG kEndGraceMs = 5000;     // from SIGTERM to SIGKILL of the workplace
inline constexpr ULONG kCloseGraceMs = 3000;   // the same for the applications (FL_CLOSEAPPL)

// Exit codes of Run (and of MARLO.EXE).
inline constexpr int kExitDone = 0;            // the workplace logged off, or Marlo was stopped
inline constexpr int kExitAlreadyRunning = 1;  // "\SEM32\Korvid.Marlo" exists: another switcher runs
inline constexpr int kExitNoWorkplace = 2;     // no workplace program (ZELLWORKPLACE)
inline constexpr int kExitStartFailed = 3;     // the workplace could not be started

// What happens, for the trace channel and for tests.
enum class Event {
    NoShareBlock,         // the block is missing (at the start, or at a request)
    WorkplaceStarted,     // pid: the new workplace
    StartFailed,          // text: the program and the platform's code
    SwitchRequested,      // text: the profile asked for ("" for the root profiles)
    RequestIgnored,       // no block, or a damaged slot
    SaveAsked,            // the lock was reset: SaveMarlo posted (text: dialog 1031's)
    WaitingForLock,       // text: dialog 1030's
    LockFree,             // the desktop has saved (or its workplace ended)
    LockTimedOut,         // the wait for the lock ran out
    ClosingApplications,  // pid: an application sent SIGTERM
    ApplicationKilled,    // pid: an application that outlived its grace
    EndingWorkplace,      // pid: the workplace sent SIGTERM
    WorkplaceKilled,      // pid: the workplace outlived its grace
    WorkplaceEnded,       // pid; text: how it ended
    LoggedOff,            // the workplace ended by itself: Marlo ends
    Stopping,             // a logout request (Stop): Marlo ends its workplace and itself
    MachineSettingDropped,  // text: the name of a request's line that was not taken
};

struct Note {
    Event event;
    long pid = 0;
    std::string text;  // CP850
};

struct Options {
    std::string workplace;                 // OS/2 path of the workplace program (ZELLWORKPLACE)
    std::vector<std::string> environment;  // Marlo's own environment, "NAME=value" each
    ULONG lockWaitMs = kLockWaitMs;
    ULONG endGraceMs = kEndGraceMs;
    ULONG closeGraceMs = kCloseGraceMs;
    // Called on Run's thread (and on nothing else) for every note.
    std::function<void(const Note&)> observer;
};

class Switcher {
public:
    explicit Switcher(Options options);
    ~Switcher();
    Switcher(const Switcher&) = delete;
    Switcher& operator=(const Switcher&) = delete;

    // Runs until the workplace logs off or Stop; one of the exit codes.
    int Run();
    // A logout request from any thread (Marlo's SIGTERM): Run ends its
    // workplace and returns. Also before Run has come up.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marlo
