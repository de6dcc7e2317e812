// Abstract objects (kept in the user profile, not in a file) and shadows:
// an abstract object that stands for another object (SHADOWID=).
#pragma once

#include "os2/wpobject.h"

extern "C" {

typedef SOMAny WPAbstract;
typedef SOMAny M_WPAbstract;
typedef SOMAny WPShadow;
typedef SOMAny M_WPShadow;

typedef struct WPAbstractClassDataStructure {
    SOMClass* classObject;
} WPAbstractClassDataStructure;
extern WPAbstractClassDataStructure WPAbstractClassData;
extern somCClassDataStructure WPAbstractCClassData;
SOMClass* SOMLINK WPAbstractNewClass(integer4 majorVersion, integer4 minorVersion);

typedef WPObject*(SOMLINK* somTD_WPShadow_wpQueryShadowedObject)(WPShadow*, BOOL fLock);
typedef BOOL(SOMLINK* somTD_WPShadow_wpSetLinkToObject)(WPShadow*, WPObject* FromObject);

typedef struct WPShadowClassDataStructure {
    SOMClass* classObject;
    somMToken wpQueryShadowedObject, wpSetLinkToObject;
} WPShadowClassDataStructure;
extern WPShadowClassDataStructure WPShadowClassData;
extern somCClassDataStructure WPShadowCClassData;
SOMClass* SOMLINK WPShadowNewClass(integer4 majorVersion, integer4 minorVersion);

#define _wpQueryShadowedObject(o, ...) SOM_Resolve(o, WPShadow, wpQueryShadowedObject)(o, __VA_ARGS__)
#define _wpSetLinkToObject(o, ...) SOM_Resolve(o, WPShadow, wpSetLinkToObject)(o, __VA_ARGS__)

}  // extern "C"
