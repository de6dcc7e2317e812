// Resources of a module: the tables that tools/rc compiles from a module's
// resource script and links into the module (program or shared library),
// found by (module handle, type, id); NULLHANDLE is the program itself.
//
// A generated table registers itself when its module is loaded (a static
// object of the generated source) and leaves when it is unloaded; a lookup
// finds the table whose code lies in the module of the handle asked for.
// Texts are CP850 (the compiler converts the UTF-8 of the script).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os2/types.h"

// Resource types, as DosGetResource takes them.
#define RT_POINTER 1
#define RT_BITMAP 2
#define RT_MENU 3
#define RT_DIALOG 4
#define RT_STRING 5
#define RT_FONTDIR 6
#define RT_FONT 7
#define RT_ACCELTABLE 8
#define RT_RCDATA 9
#define RT_MESSAGE 10
#define RT_DLGINCLUDE 11
#define RT_VKEYTBL 12
#define RT_KEYTBL 13
#define RT_CHARTBL 14
#define RT_DISPLAYINFO 15
#define RT_FKASHORT 16
#define RT_FKALONG 17
#define RT_HELPTABLE 18
#define RT_HELPSUBTABLE 19

extern "C" {
// The bytes of a resource (docs/resources.md has each type's layout).
// ERROR_INVALID_HANDLE for a module not loaded, ERROR_INVALID_PARAMETER for
// a null pointer, ERROR_RESOURCE_NOT_FOUND (5011) when it has no such resource.
APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb);
APIRET APIENTRY DosFreeResource(PVOID pb);
APIRET APIENTRY DosQueryResourceSize(HMODULE hmod, ULONG idt, ULONG idn, PULONG pulsize);
}

namespace kv::res {

// One resource of a compiled table.
struct Entry {
    std::uint16_t type;  // RT_*
    std::uint16_t id;
    const unsigned char* data;
    std::uint32_t size;
};

// A module's table, as the generated source defines it.
struct Table {
    const Entry* entries;
    std::uint32_t count;
};

// Called by the static object of a generated source.
void Register(const Table* table);
void Unregister(const Table* table);

// ---- Parsed forms, as PM makes windows of them ----

// A control of a dialog, or the dialog's own frame (the template's first
// item). Positions and sizes are dialog units, y from the bottom of the
// parent; the class is a registered name or a standard one as "#n".
struct DialogItem {
    std::string className;
    std::string text;
    std::uint16_t id = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t frameFlags = 0;          // FCF_* of a frame
    std::int32_t backgroundIndex = 0;      // PRESPARAMS PP_BACKGROUNDCOLORINDEX; 0 none
    bool hasBackground = false;
    std::int32_t foregroundIndex = 0;      // PP_FOREGROUNDCOLORINDEX
    bool hasForeground = false;
    std::string font;                      // PP_FONTNAMESIZE (kept, not used)
    std::vector<DialogItem> children;      // a frame's controls, in template order
};

struct DialogTemplate {
    DialogItem frame;
};

struct MenuItemTemplate {
    std::int16_t id = 0;
    std::string text;
    std::uint16_t style = 0;      // MIS_*
    std::uint16_t attribute = 0;  // MIA_*
    std::vector<MenuItemTemplate> submenu;
};

struct MenuTemplate {
    std::vector<MenuItemTemplate> items;
};

// HELPTABLE: per window id its subtable and extended help panel;
// HELPSUBTABLE: per item id (control, menu item) its panel.
struct HelpTableEntry {
    std::uint16_t windowId = 0;
    std::uint16_t subtableId = 0;
    std::uint16_t extendedPanel = 0;
};
struct HelpSubtableEntry {
    std::uint16_t itemId = 0;
    std::uint16_t panel = 0;
};

// Each gives false (and leaves out unchanged) when the module or the
// resource is missing or its bytes do not parse.
bool LoadDialog(HMODULE hmod, ULONG id, DialogTemplate& out);
bool LoadMenu(HMODULE hmod, ULONG id, MenuTemplate& out);
bool LoadString(HMODULE hmod, ULONG id, std::string& out);
bool LoadMessage(HMODULE hmod, ULONG id, std::string& out);
bool LoadHelpTable(HMODULE hmod, ULONG id, std::vector<HelpTableEntry>& out);
bool LoadHelpSubtable(HMODULE hmod, ULONG id, std::vector<HelpSubtableEntry>& out);
// A pointer or icon: the glyph of one or two cells that stands for it.
bool LoadGlyph(HMODULE hmod, ULONG type, ULONG id, std::string& out);

}  // namespace kv::res
