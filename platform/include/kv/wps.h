// Host extensions of the object runtime: what the desktop program (the
// workplace) asks of it beyond the classes' methods, and the settings tests
// and benchmarks use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os2/wpobject.h"

namespace kv::wps {

// What only the desktop program can do for a choice of an object's menu or
// view; a hook that is not set leaves the choice without effect.
struct ShellHooks {
    std::function<void()> shutdown;  // "Systemabschluß"
    std::function<void()> lockup;    // "Sperren"
    // A folder's contents view (OPEN_CONTENTS): the window, or 0.
    std::function<HWND(WPFolder* folder, HWND hwndCnr)> openFolder;
};
void SetShellHooks(ShellHooks hooks);

// How long a deferred save waits on the platform clock before it is done.
constexpr unsigned kDeferredSaveMs = 4000;

// The object of a handle, woken when it sleeps; NULL for a handle that
// names nothing. An object id ("<WP_DESKTOP>") or an OS/2 path also does.
WPObject* ObjectFromHandle(HOBJECT hObject);
WPObject* ObjectFromId(const char* objectIdOrPath);

// Runs every deferred save that is due (the platform clock), or all of
// them; the number of objects saved.
unsigned RunDeferredSaves(bool all);

// Makes an awake object dormant: a pending save is done, wpUnInitData runs
// and its memory is freed. Its folder forgets it until it is woken again.
void MakeDormant(WPObject* object);
// Saves what is pending, makes every object dormant and frees every class
// (wpclsUnInitData): the end of a workplace.
void ShutdownRuntime();

// The "PM_InstallObject" entries of the user profile in use ("title;class;
// location" -> setup string) made into objects, once per profile (the
// profile records it); the number made.
unsigned InstallProfileObjects();

// Opens the objects of the Startup folder (<WP_START>) with their default
// views, once per boot of the machine: the first workplace after a boot
// does it, later ones (a desktop switch, a restart of the shell) do not.
// The number of objects opened.
unsigned OpenStartupObjects();

// A new object from a template, named by the title as a person names it in
// "Neu erstellen...": its file or directory is named after the title (not
// the template's), and it is told wpCopiedFromTemplate. NULL when the
// object is no template or the copy cannot be made.
WPObject* CreateFromTemplate(WPObject* tmpl, WPFolder* folder, const std::string& title);

// The objects awake in this process (tests and the desktop program).
std::vector<WPObject*> AwakeObjects();

}  // namespace kv::wps
