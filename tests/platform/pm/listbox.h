// Ids of the list box and combination box tests, shared by listbox.rc and the tests.
#define DLG_LISTS 100
#define ID_COLOURS 101
#define ID_PATH 102
#define ID_LANGUAGE 103
#define DLG_LOW 200
#define ID_LOWPATH 201
#define DLG_SIMPLE 300
#define ID_SIMPLE 301
