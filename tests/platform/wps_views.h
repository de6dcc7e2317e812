// Ids of the settings and menu tests' resources, shared by wps_views.rc and
// wps_views_test.cpp.
#define DLG_VIEWS_FIRST 100
#define ID_FIRST_FIELD 101
#define DLG_VIEWS_SECOND 110
#define ID_SECOND_FIELD 111
#define DLG_VIEWS_THIRD 120
#define ID_THIRD_CHECK 121
#define DLG_VIEWS_MISSING 190
#define MENU_VIEWS_OPEN 200
#define MI_LOG 25857
#define MENU_VIEWS_EXTRA 210
#define MI_CHECK 25858
#define MI_EXTRAS 25859
#define MI_EXTRA_ONE 25860
#define MI_EXTRA_TWO 25861
#define MI_OBJECT_HELP 25862
#define MENU_VIEWS_MISSING 290
