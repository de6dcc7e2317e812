// Ids of the PM sample's resources, shared by pmsample.rc and pmsample.cpp.
#define ID_MAIN 1
#define ID_VIEWER 50

#define MI_FILE 100
#define MI_OPEN 101
#define MI_QUIT 102
#define MI_SAMPLES 110
#define MI_DIALOG 111
#define MI_NOTEBOOK 112
#define MI_MESSAGES 113
#define MI_MSG_INFO 114
#define MI_MSG_WARNING 115
#define MI_MSG_ERROR 116
#define MI_MSG_QUERY 117
#define MI_MSG_ENTER 118
#define MI_HELP 98
#define MI_HELPINDEX 32787
#define MI_EXTHELP 32788
#define MI_KEYSHELP 32786
#define MI_ABOUT 997

#define MENU_CONTEXT 120
#define MI_TOP 121
#define MI_BOTTOM 122

// AllProc asks for help panel 200 as a literal, so changing this number does not change the panel
// shown.
#define DLG_ALL 200
#define ID_NAME 201
#define ID_SECRET 202
#define ID_KEEP 203
#define ID_RED 204
#define ID_GREEN 205
#define ID_BLUE 206
#define ID_PLACE 207
#define ID_NOTES 208
#define ID_HELPBUTTON 1040
#define ID_ICON 209

#define DLG_OPEN 230
#define ID_FILENAME 231

#define DLG_BOOK 300
#define ID_BOOK 301
#define DLG_PAGE_GENERAL 310
#define ID_TITLE 311
#define DLG_PAGE_MORE 320
#define ID_LINES 321
#define DLG_PAGE_VIEW 330
#define ID_WRAP 331

#define DLG_ABOUT 256

#define ICON_SAMPLE 1

#define STR_TITLE 1
// Tab strings need ids other than 0, because InsertPage takes 0 as "no tab text".
#define STR_PAGE_GENERAL 2
#define STR_PAGE_VIEW 3
// Used as a printf format with two ints, the page number and the page count.
#define STR_STATUS 4
#define STR_WELCOME 5
#define STR_NOFILE 6

#define HELP_TABLE 1
#define HELP_SUB_MAIN 1
// Same numbers as DLG_ALL and, below, DLG_BOOK; keep the pairs equal when renumbering.
#define HELP_SUB_ALL 200
#define HELP_SUB_BOOK 300
