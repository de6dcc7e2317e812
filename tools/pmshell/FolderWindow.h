// The folder windows of the workplace: the contents view of a folder. The
// desktop's fills the screen (a title row, the objects, a row of keys);
// every other folder's is a frame on top of it, owned by the desktop's so
// that it stays in front. Each object is a small window of its own showing
// its icon's glyph and its title, in a grid of 20 columns a cell and two
// rows a line, scrolled to the cursor.
//
// Keys: the arrows, Home, End, Page Up and Page Down move the cursor and
// select; a letter selects the next object whose title begins with it;
// Space takes the selection away or gives it back; Enter opens the selected
// object (_wpViewObject, default view); Delete deletes it (the runtime asks
// first; an object that may not be deleted sounds the warning alarm);
// Shift+F10 shows the selected object's menu, or the folder's own when
// nothing is selected; Ctrl with an arrow moves a folder's frame; Alt+F4
// closes it (the desktop stays). Mouse: a click selects, a click on no
// object takes the selection away, a double click opens, the right button
// shows the menu of the object under it or of the folder.
//
// The window is the folder's OPEN_CONTENTS view (_wpRegisterView), so
// opening the folder again comes back to it. It takes the folder's content
// anew when it becomes active and after every choice of a menu it showed;
// the desktop's own menu gets "Abmelden" at its end.
#pragma once

#include <functional>

#define INCL_WIN
#include "os2.h"
#include "os2/wpfolder.h"

namespace pmshell {

// The window classes; once per process, after WinInitialize.
bool RegisterFolderClasses(HAB hab);

// Opens the folder's contents view: the desktop's (the whole screen) or a
// frame owned by owner. The frame, or 0.
HWND OpenFolderWindow(WPFolder* folder, bool desktop, HWND owner);

// Every open folder window takes its folder's content anew (posted).
void RefreshFolderWindows();

// What "Abmelden" in the desktop's menu does.
void SetLogOffHandler(std::function<void()> logOff);

}  // namespace pmshell
