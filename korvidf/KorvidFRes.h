// Resource and control ids of the user desktop class, shared by the C++
// code and the resource script.
#ifndef KORVIDFRES_H
#define KORVIDFRES_H

// ---- menu, views ----
#define MENU_ROOTDESKTOP 25872  // menu and item "Sta~mmarbeitsoberfläche"
#define VIEW_ROOTDESKTOP 25866  // view: back to the root desktop

// ---- dialogs ----
#define ID_MESSAGEBOX 1016      // the window id of the class's message boxes
#define DLG_CONTEXTMENU 1020    // the settings page "K~ontextmenü"
#define DLG_SWITCH 1030         // the desktop switcher's dialogs, carried with the class
#define DLG_SWITCH2 1031

#define DID_HELP_BUTTON 1040    // the help button of the page
#define DID_DEFAULT 1041

// Page 1020: one check box per entry of the context menu.
#define ID_CTXT_SORT 470
#define ID_CTXT_ARRANGE 471
#define ID_CTXT_SHUTDOWN 472
#define ID_CTXT_LOCKUP 473
#define ID_CTXT_ROOTDESKTOP 474

// ---- help panels of KORVID.HLP ----
#define HLP_CONTEXTMENU 80

// ---- strings ----
#define IDS_CLASSTITLE 101
#define IDS_NOTE 110            // "Hinweis!"
#define IDS_ALREADYROOT 125
#define IDS_NOTSAVED 130
#define IDS_TAB_CONTEXTMENU 162

#endif
