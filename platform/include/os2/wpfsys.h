// File-system objects: an object that is a file or directory of a drive and
// keeps its class and store in the .CLASSINFO attribute of it; data files,
// and among them the program and command files that run when opened.
#pragma once

#include "os2/wpobject.h"

extern "C" {

typedef SOMAny WPFileSystem;
typedef SOMAny M_WPFileSystem;
typedef SOMAny WPDataFile;
typedef SOMAny M_WPDataFile;

// The OS/2 path of the file or directory (fQualified) or its name alone;
// *pcb is the buffer's size on entry and the text's length + 1 on return.
typedef BOOL(SOMLINK* somTD_WPFileSystem_wpQueryRealName)(WPFileSystem*, PSZ pszFilename, PULONG pcb,
                                                           BOOL fQualified);

typedef struct WPFileSystemClassDataStructure {
    SOMClass* classObject;
    somMToken wpQueryRealName;
} WPFileSystemClassDataStructure;
extern WPFileSystemClassDataStructure WPFileSystemClassData;
extern somCClassDataStructure WPFileSystemCClassData;
SOMClass* SOMLINK WPFileSystemNewClass(integer4 majorVersion, integer4 minorVersion);

#define _wpQueryRealName(o, ...) SOM_Resolve(o, WPFileSystem, wpQueryRealName)(o, __VA_ARGS__)

typedef struct WPDataFileClassDataStructure {
    SOMClass* classObject;
} WPDataFileClassDataStructure;
extern WPDataFileClassDataStructure WPDataFileClassData;
extern somCClassDataStructure WPDataFileCClassData;
SOMClass* SOMLINK WPDataFileNewClass(integer4 majorVersion, integer4 minorVersion);

}  // extern "C"
