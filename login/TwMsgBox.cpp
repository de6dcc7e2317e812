// The modal message box.
#include "TwInternal.h"

// Sizes a box to the wrapped text, runs it in the modal loop and destroys it; the OK button gives
// 1, and 0 comes back when the box cannot be created.
ULONG TwMessageBox(TWHWND hwndParent, TWHWND hwndOwner, PCSZ pszText, PCSZ pszTitle, ULONG ulId, BOOL fNoButton) {
    ULONG cxText = tw.cxScreen / 2;
    ULONG ulLines = TwWrapText(pszText ? pszText : "", cxText, tw.cyScreen - 2, nullptr, nullptr);
    ULONG ulClass = TwRegisterDlgClass(TwDefWindowProc);
    if (ulClass == TWC_TABLEFULL) return 0;
    // On 80 columns the text is 40 wide and the box 42, from column 20; the three extra rows are
    // two borders and the button row.
    TWHWND hwndBox = TwCreateWindow(hwndParent, ulClass, pszTitle ? pszTitle : "", 0, static_cast<LONG>(tw.cxScreen / 4),
                                    static_cast<LONG>((tw.cyScreen - ulLines) / 2), static_cast<LONG>(cxText + 2),
                                    static_cast<LONG>(ulLines + 3), hwndOwner, ulId);
    if (!hwndBox) return 0;
    TwCreateWindow(hwndBox, TWC_STATIC, pszText, TSS_WORDBREAK, 1, 1, static_cast<LONG>(cxText),
                   static_cast<LONG>(ulLines), hwndBox, TWID_NONE);
    if (!fNoButton) TwCreateWindow(hwndBox, TWC_BUTTON, "OK", 0, 1, static_cast<LONG>(ulLines + 1), 6, 1, hwndBox, 1);
    ULONG ulResult = TwProcessDlg(hwndBox);
    TwDestroyWindow(hwndBox);
    return ulResult;
}
