// The desktop: the folder that a session of the shell shows as its whole
// screen (<WP_DESKTOP> of the user profile in use).
#pragma once

#include "os2/wpfolder.h"

extern "C" {

typedef SOMAny WPDesktop;
typedef SOMAny M_WPDesktop;

// TRUE for the desktop of the user profile in use.
typedef BOOL(SOMLINK* somTD_WPDesktop_wpIsCurrentDesktop)(WPDesktop*);

typedef struct WPDesktopClassDataStructure {
    SOMClass* classObject;
    somMToken wpIsCurrentDesktop;
} WPDesktopClassDataStructure;
extern WPDesktopClassDataStructure WPDesktopClassData;
extern somCClassDataStructure WPDesktopCClassData;
SOMClass* SOMLINK WPDesktopNewClass(integer4 majorVersion, integer4 minorVersion);

#define _wpIsCurrentDesktop(o) SOM_Resolve(o, WPDesktop, wpIsCurrentDesktop)(o)

typedef struct M_WPDesktopClassDataStructure {
    SOMClass* classObject;
} M_WPDesktopClassDataStructure;
extern M_WPDesktopClassDataStructure M_WPDesktopClassData;
extern somCClassDataStructure M_WPDesktopCClassData;
SOMClass* SOMLINK M_WPDesktopNewClass(integer4 majorVersion, integer4 minorVersion);

}  // extern "C"
