// Folders: a directory whose files and directories are its objects, with
// the abstract objects the user profile places in it; the Startup folder
// (<WP_START>), whose objects open once per boot, and the Templates folder
// (<WP_TEMPS>).
#pragma once

#include "os2/wpfsys.h"

extern "C" {

typedef SOMAny M_WPFolder;
typedef SOMAny WPStartup;
typedef SOMAny WPTemplates;

// Wakes the folder's objects (files, directories, abstract objects placed in it).
typedef BOOL(SOMLINK* somTD_WPFolder_wpPopulate)(WPFolder*, ULONG ulReserved, PSZ pszPath, BOOL fFoldersOnly);
// QC_FIRST: the first object; QC_NEXT: the one after Object; QC_LAST: the last. NULL at the end.
typedef WPObject*(SOMLINK* somTD_WPFolder_wpQueryContent)(WPFolder*, WPObject* Object, ULONG ulOption);

typedef struct WPFolderClassDataStructure {
    SOMClass* classObject;
    somMToken wpPopulate, wpQueryContent;
} WPFolderClassDataStructure;
extern WPFolderClassDataStructure WPFolderClassData;
extern somCClassDataStructure WPFolderCClassData;
SOMClass* SOMLINK WPFolderNewClass(integer4 majorVersion, integer4 minorVersion);

#define _wpPopulate(o, ...) SOM_Resolve(o, WPFolder, wpPopulate)(o, __VA_ARGS__)
#define _wpQueryContent(o, ...) SOM_Resolve(o, WPFolder, wpQueryContent)(o, __VA_ARGS__)

// The folder of an OS/2 path, woken.
typedef WPFolder*(SOMLINK* somTD_M_WPFolder_wpclsQueryFolder)(M_WPFolder*, PSZ pszFolder, BOOL fLock);

typedef struct M_WPFolderClassDataStructure {
    SOMClass* classObject;
    somMToken wpclsQueryFolder;
} M_WPFolderClassDataStructure;
extern M_WPFolderClassDataStructure M_WPFolderClassData;
extern somCClassDataStructure M_WPFolderCClassData;
SOMClass* SOMLINK M_WPFolderNewClass(integer4 majorVersion, integer4 minorVersion);

#define _wpclsQueryFolder(c, ...) SOM_Resolve(c, M_WPFolder, wpclsQueryFolder)(c, __VA_ARGS__)

typedef struct WPStartupClassDataStructure {
    SOMClass* classObject;
} WPStartupClassDataStructure;
extern WPStartupClassDataStructure WPStartupClassData;
extern somCClassDataStructure WPStartupCClassData;
SOMClass* SOMLINK WPStartupNewClass(integer4 majorVersion, integer4 minorVersion);

typedef struct WPTemplatesClassDataStructure {
    SOMClass* classObject;
} WPTemplatesClassDataStructure;
extern WPTemplatesClassDataStructure WPTemplatesClassData;
extern somCClassDataStructure WPTemplatesCClassData;
SOMClass* SOMLINK WPTemplatesNewClass(integer4 majorVersion, integer4 minorVersion);

}  // extern "C"
