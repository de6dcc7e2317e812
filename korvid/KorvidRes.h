// Resource and control ids of the user object class, shared by the C++
// code and the resource scripts.
#ifndef KORVIDRES_H
#define KORVIDRES_H

// ---- icon, menus, views ----
#define ID_ICON_KORVID 300
#define OPEN_WP 25857          // view: the switch to the user's desktop; its menu and menu item
#define MENU_ABOUT 25858       // menu and item "~Produktinformation"
#define VIEW_DEBUG 25876       // view: the debug dialog
#define MI_DEBUG 25888         // the debug entry (no template of that id exists)
#define ID_SUBMENU_OPEN 1      // the Open submenu of the context menu

// ---- dialogs ----
#define DLG_ABOUT 1010
#define DLG_PASSWORD 1011
#define DLG_PWDPAGE 1012
#define DLG_ADJUST 1013
#define DLG_CREATE 1014
#define DLG_DEBUG 1015
#define ID_MESSAGEBOX 1016     // the window id of the class's message boxes
#define DLG_AVELIN 1017
#define DLG_SWITCH 1030
#define DLG_SWITCH2 1031

#define DID_HELP_BUTTON 1040   // the help button of every dialog and page
#define DID_DEFAULT 1041

// Password query 1011.
#define ID_PWD_FIELD 410
#define ID_PWD_LABEL_CARD 411
#define ID_PWD_LABEL 412
// Password page 1012.
#define ID_PWDPAGE_ENABLE 420
#define ID_PWDPAGE_OLD 421
#define ID_PWDPAGE_NEW 422
#define ID_PWDPAGE_VERIFY 423
#define ID_PWDPAGE_NEW_CARD 424
#define ID_PWDPAGE_NEW_LABEL 425
#define ID_PWDPAGE_OLD_CARD 426
#define ID_PWDPAGE_OLD_LABEL 427
// Page 1013.
#define ID_ADJ_RENAME 430
#define ID_ADJ_MOVE 431
#define ID_ADJ_DROP 432
#define ID_ADJ_ENVIRONMENT 433
#define ID_ADJ_CLOSEAPPL 434
// Page 1014.
#define ID_CRT_USERRES 440
#define ID_CRT_USERPRF 441
#define ID_CRT_SYSRES 442
#define ID_CRT_SYSPRF 443
#define ID_CRT_GLOBAL 444
#define ID_CRT_PRIVATE 445
// Debug dialog 1015.
#define ID_DBG_TRACE0 450
#define ID_DBG_WARN0 453
#define ID_DBG_ASSERT0 456
#define ID_DBG_MASK 459
#define ID_DBG_LEGEND 460
// Page 1017.
#define ID_AVL_DEFAULT 460
#define ID_AVL_OWN 461
#define ID_AVL_SHELL 462
#define ID_AVL_LOGINMENU 463

// ---- help panels of Korvid.HLP ----
#define HLP_ABOUT 10
#define HLP_PASSWORD 30
#define HLP_PWDPAGE 40
#define HLP_ADJUST 50
#define HLP_CREATE 60
#define HLP_AVELIN 70

// ---- strings ----
#define IDS_CLASSTITLE 100
#define IDS_NOTE 110            // "Hinweis!"
#define IDS_DEFAULTPWD 111
#define IDS_DESKTOPNAME 112
#define IDS_OLDPWDWRONG 113
#define IDS_VERIFYFAILED 114
#define IDS_WRONGPWD 115
#define IDS_WRONGCOUNT 116
#define IDS_ALREADYACTIVE 118
#define IDS_NOUSERRES 119
#define IDS_NOSYSRES 120
#define IDS_NOUSERPRF 121
#define IDS_NOSYSPRF 122
#define IDS_NODESKTOP 123
#define IDS_PRIVATESYS 124
#define IDS_NOTSAVED 130
#define IDS_NOTRESTORED 131
#define IDS_NOPATH 132
#define IDS_RESETFAILED 133
#define IDS_PATHTOOLONG 135
#define IDS_USERPROFILE 140
#define IDS_SYSTEMPROFILE 141
#define IDS_USERRESOURCE 142
#define IDS_SYSTEMRESOURCE 143
#define IDS_EVT_INIT 150
#define IDS_EVT_WRONGPWD 151
#define IDS_EVT_SWITCH 152
#define IDS_TAB_KORVID 160
#define IDS_TAB_AVELIN 161
#define IDS_ENV_FIRST 200       // 200 to 209: name, default value of the five variables

#endif
