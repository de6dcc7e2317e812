// Ids of the PM benchmark's resources, shared by pm_bench.rc and pm_bench.cpp.
#define ID_MAIN 1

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

#define DLG_FORM 200
// Has to be the control that holds the focus once DLG_FORM is loaded; otherwise the typing
// benchmark skips with an error.
#define ID_NAME 201
#define ID_FIRSTNAME 202
#define ID_STREET 203
#define ID_TOWN 204
#define ID_COUNTRY 205
#define ID_READ 206
#define ID_WRITE 207
#define ID_ADMIN 208
#define ID_KEEP 209
#define ID_LOCK 210
#define ID_MAIL 211
#define ID_HELPBUTTON 212

// Read into a 64-byte buffer, STR_WELCOME into one of 512; each text must fit with its terminating
// zero.
#define STR_TITLE 1
#define STR_WELCOME 2
// Sizing, focus and the welcome text find the client's MLE by this id.
#define ID_VIEWER 50
