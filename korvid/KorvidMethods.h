// The procedures of Korvid's methods, for the class's construction
// (Korvid.cpp registers them). Each is defined in the module of its part:
//   Korvid.cpp    the record and the object's life
//   Open.cpp      opening a user, the styles, the history
//   Password.cpp  the password checks and dialogs
//   Pages.cpp     the settings pages, the context menu, the product information
#pragma once

#include "Korvid.h"

// ---- new methods ----
BOOL SOMLINK Korvid_CheckPassword(Korvid* somSelf);                 // Password.cpp
void SOMLINK Korvid_RefreshStyle(Korvid* somSelf);                  // Open.cpp
BOOL SOMLINK Korvid_CommonSetup(Korvid* somSelf);                   // Password.cpp
BOOL SOMLINK Korvid_ProfilesCreated(Korvid* somSelf);               // Open.cpp
BOOL SOMLINK Korvid_MyHistory(Korvid* somSelf, ULONG ulIDS);        // Open.cpp

// ---- overrides, in the order the class registers them ----
void SOMLINK Korvid_wpInitData(Korvid* somSelf);                                       // Korvid.cpp
void SOMLINK Korvid_wpUnInitData(Korvid* somSelf);                                     // Korvid.cpp
BOOL SOMLINK Korvid_wpSetup(Korvid* somSelf, PSZ pszSetupString);                      // Korvid.cpp
BOOL SOMLINK Korvid_wpCopiedFromTemplate(Korvid* somSelf);                             // Korvid.cpp
BOOL SOMLINK Korvid_wpSaveState(Korvid* somSelf);                                      // Korvid.cpp
BOOL SOMLINK Korvid_wpRestoreState(Korvid* somSelf, ULONG ulReserved);                 // Korvid.cpp
HWND SOMLINK Korvid_wpOpen(Korvid* somSelf, HWND hwndCnr, ULONG ulView, ULONG param);  // Open.cpp
ULONG SOMLINK Korvid_wpDelete(Korvid* somSelf, ULONG fConfirmations);                  // Korvid.cpp
ULONG SOMLINK Korvid_wpConfirmDelete(Korvid* somSelf, ULONG fConfirmations);           // Korvid.cpp
BOOL SOMLINK Korvid_wpAddSettingsPages(Korvid* somSelf, HWND hwndNotebook);            // Pages.cpp
BOOL SOMLINK Korvid_wpModifyPopupMenu(Korvid* somSelf, HWND hwndMenu, HWND hwndCnr, ULONG iPosition);  // Pages.cpp
BOOL SOMLINK Korvid_wpMenuItemSelected(Korvid* somSelf, HWND hwndFrame, ULONG ulMenuId);               // Pages.cpp
BOOL SOMLINK Korvid_wpMenuItemHelpSelected(Korvid* somSelf, ULONG MenuId);                             // Pages.cpp

// ---- the metaclass ----
HMODULE SOMLINK M_Korvid_clsQueryModuleHandle(M_Korvid* somSelf);             // Korvid.cpp
void SOMLINK M_Korvid_clsAbout(M_Korvid* somSelf);                             // Pages.cpp
void SOMLINK M_Korvid_wpclsInitData(M_Korvid* somSelf);                        // Korvid.cpp
void SOMLINK M_Korvid_wpclsUnInitData(M_Korvid* somSelf);                      // Korvid.cpp
ULONG SOMLINK M_Korvid_wpclsQueryDefaultView(M_Korvid* somSelf);               // Korvid.cpp
ULONG SOMLINK M_Korvid_wpclsQueryIconData(M_Korvid* somSelf, PICONINFO pIconInfo);  // Korvid.cpp
ULONG SOMLINK M_Korvid_wpclsQueryStyle(M_Korvid* somSelf);                     // Korvid.cpp
PSZ SOMLINK M_Korvid_wpclsQueryTitle(M_Korvid* somSelf);                       // Korvid.cpp

// The debug view (common/Debug.cpp): installs the SOM output routine, runs
// dialog 1015 of hmodDlg and sets the SOM levels from its result.
void DebugView(HMODULE hmodDlg);
