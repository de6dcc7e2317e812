// Ids of the installer's resources, shared by ZellSetup.rc and the code.
// The ids of the menu items are also their help panels.
#pragma once

#define ID_MAIN 1          // frame, menu, icon and help table
#define ID_README 50       // the README viewer (a multi-line entry field)

// Menu
#define MI_INSTALLSUB 1000
#define MI_INSTALL 1050
#define MI_DEINSTALL 1100
#define MI_END 1150
#define MI_HELPSUB 98
#define MI_HELPINDEX 32787
#define MI_EXTHELP 32788
#define MI_HELPFORHELP 99
#define MI_KEYSHELP 32786
#define MI_ABOUT 997

// Dialogs and their controls
#define DLG_ABOUT 256
#define DLG_DISK 272
#define ID_DISKTEXT 274
#define DLG_OPTIONS 288
#define ID_SOURCE 291
#define ID_OS2DISK 292
#define ID_AVELIN 293
#define DLG_CONFIG 304
#define ID_CHANGES 306
#define DLG_PATHS 320
#define ID_DLLPATH 321
#define ID_HLPPATH 322
#define ID_EXEPATH 323
#define ID_HELPBUTTON 1040

// Help table, subtables and the panels that are no menu item or dialog
#define HELP_TABLE 1
#define HELP_SUB_MAIN 1
#define HELP_SUB_OPTIONS 288
#define HELP_SUB_PATHS 320
#define PANEL_MAIN 1
#define PANEL_KEYS 999

// Strings (messages and names)
#define IDS_NOWINDOW 1
#define IDS_NOPOSITION 2
#define IDS_NOHELP 5
#define IDS_HELPDETACHED 6
#define IDS_HELPERROR 7
#define IDS_HELPTITLE 8
#define IDS_APPNAME 11
#define IDS_TITLE 12
#define IDS_INSERTDISK 13
#define IDS_CANCELLED 14
#define IDS_DONE 15
#define IDS_FILEFAILED 16
#define IDS_CONFIGNOTCHANGED 17
#define IDS_REGISTERFAILED 18
#define IDS_CONFIGFAILED 19
#define IDS_NOREADME 20
#define IDS_WRONGVERSION 21
#define IDS_CONFIRMREMOVAL 22
#define IDS_REMOVED 23
#define IDS_REMOVEDREBOOT 24
#define IDS_USERS 25
#define IDS_NOREINSTALL 26
