// The workplace role of PMSHELL.EXE (argument /WORKPLACE, as the desktop
// switcher starts it, or a session whose RUNWORKPLACE names the shell
// itself): the text-mode desktop over the object runtime.
//
// Start: a message queue; the profile's objects to install
// (kv::wps::InstallProfileObjects); <WP_DESKTOP> of the user profile in use
// woken and opened with its default view, which the runtime hands to the
// shell's openFolder hook: the desktop window; then the Startup folder's
// objects (kv::wps::OpenStartupObjects). The shell's hooks: shutdown asks
// first and then ends the workplace and stops the machine; lockup covers
// the screen until a key is pressed (no password); "Abmelden" in the
// desktop's own menu ends the workplace, so the session ends and the login
// screen returns. When the desktop switcher runs (its semaphore
// \SEM32\Korvid.SaveMarlo exists), each post of it makes the workplace
// save, on its own thread, what is pending and then <WP_DESKTOP>
// (_wpSaveImmediate, which makes the user desktop class free the
// switcher's lock), and reset the semaphore. At its end the workplace saves
// and frees every object and class (kv::wps::ShutdownRuntime).
#pragma once

#include <functional>

#include "os2/types.h"

namespace pmshell {

enum class Ending {
    LoggedOff,  // "Abmelden", or the loop ended otherwise
    ShutDown,   // "Systemabschluß" confirmed; the machine was told to stop
    Failed,     // no message queue, no desktop, or the machine would not stop
};

struct WorkplaceOptions {
    // Stops the machine after the workplace ended with ShutDown; by default
    // DosShutdown(0), which tells boot to stop the machine.
    std::function<APIRET()> stopMachine;
};

// Runs the workplace on the calling thread until it ends.
Ending RunWorkplace(const WorkplaceOptions& options = {});

// Ends the running workplace as a log-off does, so every object is saved;
// safe from any thread. False when no workplace runs (not yet, or no more).
bool EndWorkplace();

// Window ids (for the test driver and the task list).
constexpr ULONG kDesktopWindowId = 0x7100;  // the desktop's frame, the whole screen
constexpr ULONG kFolderWindowId = 0x7101;   // the frame of any other folder
constexpr ULONG kLockScreenId = 0x7102;
constexpr ULONG kShutdownScreenId = 0x7103;
// The objects of a folder window are windows of their own, numbered in the
// order the folder holds them, from these: the desktop's and the others'.
constexpr ULONG kDesktopItemId = 0x7200;
constexpr ULONG kFolderItemId = 0x7400;
// "Abmelden" in the desktop's own menu.
constexpr USHORT kLogOffMenuId = 0x6400;

}  // namespace pmshell
