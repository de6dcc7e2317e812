// Ids of the notebook tests' resources, shared by notebook.rc and the tests.
#define DLG_PAGE_KORVID 100
#define ID_KORVID_NAME 101
#define ID_KORVID_ACTIVE 102
#define DLG_PAGE_EXTRA 110
#define ID_EXTRA_FIELD 111
#define ID_EXTRA_SAVE 112
#define DLG_PAGE_AVELIN 120
#define ID_AVELIN_FIELD 121
#define ID_AVELIN_MENU 122
#define DLG_PAGE_BIG 130
#define ID_BIG_FIELD 131
