// The help manager. Written for this project from the published names,
// constants and record layouts of the OS/2 PM API. Help libraries are text
// files of our own format (docs/help-format.md), found along the HELP path list.
#pragma once

#include "os2/pmwin.h"

extern "C" {

typedef USHORT HELPSUBTABLE;
typedef HELPSUBTABLE* PHELPSUBTABLE;

typedef struct _HELPTABLE {
    USHORT idAppWindow;
    PHELPSUBTABLE phstHelpSubTable;
    USHORT idExtPanel;
} HELPTABLE, *PHELPTABLE;

// A help table given as a resource of hmodHelpTableModule.
#define HELPTABLE_RESOURCE(id) ((PHELPTABLE)(std::uintptr_t)MAKEULONG(id, 0xFFFF))

typedef struct _HELPINIT {
    ULONG cb;
    ULONG ulReturnCode;
    PSZ pszTutorialName;
    PHELPTABLE phtHelpTable;
    HMODULE hmodHelpTableModule;
    HMODULE hmodAccelActionBarModule;
    ULONG idAccelTable;
    ULONG idActionBar;
    PSZ pszHelpWindowTitle;
    ULONG fShowPanelId;
    PSZ pszHelpLibraryName;
} HELPINIT, *PHELPINIT;

#define CMIC_HIDE_PANEL_ID 0x0000
#define CMIC_SHOW_PANEL_ID 0x0001
#define CMIC_TOGGLE_PANEL_ID 0x0002

// HM_DISPLAY_HELP: mp2 says what mp1 is.
#define HM_RESOURCEID 0
#define HM_PANELNAME 1

#define HM_MSG_BASE 0x0220
#define HM_DISMISS_WINDOW 0x0221
#define HM_DISPLAY_HELP 0x0222
#define HM_EXT_HELP 0x0223
#define HM_GENERAL_HELP HM_EXT_HELP
#define HM_SET_ACTIVE_WINDOW 0x0224
#define HM_LOAD_HELP_TABLE 0x0225
#define HM_CREATE_HELP_TABLE 0x0226
#define HM_SET_HELP_WINDOW_TITLE 0x0227
#define HM_SET_SHOW_PANEL_ID 0x0228
#define HM_REPLACE_HELP_FOR_HELP 0x0229
#define HM_REPLACE_USING_HELP HM_REPLACE_HELP_FOR_HELP
#define HM_HELP_INDEX 0x022A
#define HM_HELP_CONTENTS 0x022B
#define HM_KEYS_HELP 0x022C
#define HM_SET_HELP_LIBRARY_NAME 0x022D
#define HM_ERROR 0x022E
#define HM_HELPSUBITEM_NOT_FOUND 0x022F
#define HM_QUERY_KEYS_HELP 0x0230
#define HM_TUTORIAL 0x0231
#define HM_EXT_HELP_UNDEFINED 0x0232
#define HM_ACTIONBAR_COMMAND 0x0233
#define HM_INFORM 0x0234

// Error codes (HM_ERROR mp1, HELPINIT.ulReturnCode).
#define HMERR_NO_FRAME_WND_IN_CHAIN 0x00001001U
#define HMERR_INVALID_ASSOC_APP_WND 0x00001002U
#define HMERR_INVALID_ASSOC_HELP_INST 0x00001003U
#define HMERR_INVALID_DESTROY_HELP_INST 0x00001004U
#define HMERR_NO_HELP_INST_IN_CHAIN 0x00001005U
#define HMERR_INVALID_HELP_INSTANCE_HDL 0x00001006U
#define HMERR_INVALID_QUERY_APP_WND 0x00001007U
#define HMERR_HELP_INST_CALLED_INVALID 0x00001008U
#define HMERR_HELPTABLE_UNDEFINE 0x00001009U
#define HMERR_HELP_INSTANCE_UNDEFINE 0x0000100AU
#define HMERR_HELPITEM_NOT_FOUND 0x0000100BU
#define HMERR_INVALID_HELPSUBITEM_SIZE 0x0000100CU
#define HMERR_HELPSUBITEM_NOT_FOUND 0x0000100DU
#define HMERR_INDEX_NOT_FOUND 0x00002001U
#define HMERR_CONTENT_NOT_FOUND 0x00002002U
#define HMERR_OPEN_LIB_FILE 0x00002003U
#define HMERR_READ_LIB_FILE 0x00002004U
#define HMERR_CLOSE_LIB_FILE 0x00002005U
#define HMERR_INVALID_LIB_FILE 0x00002006U
#define HMERR_NO_MEMORY 0x00002007U
#define HMERR_ALLOCATE_SEGMENT 0x00002008U
#define HMERR_FREE_MEMORY 0x00002009U
#define HMERR_PANEL_NOT_FOUND 0x00002010U
#define HMERR_DATABASE_NOT_OPEN 0x00002011U
#define HMERR_LOAD_DLL 0x00002013U

// The help instance is a window (an object window of the help manager).
HWND APIENTRY WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
BOOL APIENTRY WinDestroyHelpInstance(HWND hwndHelpInstance);
// Ties the instance to the frame hwnd and what it owns: F1 there asks it.
BOOL APIENTRY WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
HWND APIENTRY WinQueryHelpInstance(HWND hwndApp);

}  // extern "C"
