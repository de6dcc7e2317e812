// The window procedures of the standard controls, one file each.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os2/pmwin.h"

namespace kv::pm {

MRESULT EXPENTRY StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Controls registered by the files that make them (entry field, MLE, list
// and combination boxes, menus, notebook): their class names and procedures.
std::vector<std::pair<const char*, PFNWP>>& ExtraControls();

// The controls of hwnd's group (WS_GROUP starts one) among its parent's children, in their order.
std::vector<HWND> GroupSiblings(HWND hwnd);

// The window a control tells of its events: its owner, else its parent.
HWND ControlOwner(HWND hwnd);
// WM_CONTROL(id, code) to the control's owner, mp2 the control.
void NotifyOwner(HWND hwnd, USHORT code);
// Answers WM_QUERYWINDOWPARAMS with text (WPM_TEXT copies it cut to the
// buffer, WPM_CCHTEXT gives its length).
MRESULT AnswerTextQuery(WNDPARAMS* wp, std::string_view text);

// The text of a control without its mnemonic mark, and the marked character (0: none).
std::string WithoutMnemonic(const std::string& text, char* mnemonic);

}  // namespace kv::pm
