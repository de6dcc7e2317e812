// The object model of this personality: classes and metaclasses with names,
// parents, versions, methods in release order named by tokens, overrides
// by method name, parent method resolution and instance data reached
// through a data token. Written for this project from the published names
// of the platform's object model; the generated code of the platform's
// class headers is written by hand for each class (docs/objects.md).
//
// An object is a block whose first field names its class; the class's
// method table answers a method token with the procedure that class uses.
// A class object is itself an object, an instance of its metaclass, so the
// class methods (wpcls...) resolve in the metaclass's table.
#pragma once

#include <cstddef>

#include "os2/types.h"

#define SOMLINK
#define SOMDLINK

extern "C" {

typedef struct SOMAny_struct SOMAny;
typedef SOMAny SOMObject;
typedef SOMAny SOMClass;
typedef SOMAny SOMClassMgr;

typedef long integer4;
typedef unsigned long uinteger4;
typedef void* somToken;
typedef char* somId;
typedef void(SOMLINK* somMethodProc)(void);

// A method: its number in every method table, the class that brought it in, its name.
typedef struct somMethodTokenStruct {
    unsigned int index;
    const char* name;
} somMethodTokenStruct;
typedef const somMethodTokenStruct* somMToken;

// The method table of a class (opaque).
typedef struct somMethodTabStruct somMethodTab;
typedef somMethodTab* somMethodTabPtr;

// Where a class's instance data lies in an object.
typedef std::ptrdiff_t somDToken;

// ---- class data of every class: the class object, then its new methods' tokens ----
typedef struct somClassDataStructure {
    SOMClass* classObject;
    somMToken tokens[1];  // the class's new methods in release order
} somClassDataStructure;

// The auxiliary class data: the parent's method table and the instance data token.
typedef struct somCClassDataStructure {
    somMethodTabPtr parentMtab;
    somDToken instanceDataToken;
} somCClassDataStructure;

// ---- building a class (the work of a class's creation function) ----
typedef struct somNewMethod {
    somMToken* token;  // filled with the new token
    const char* name;
    somMethodProc proc;
} somNewMethod;

typedef struct somOverride {
    const char* name;  // a method of an ancestor, by name
    somMethodProc proc;
} somOverride;

typedef struct somClassInfo {
    const char* className;
    integer4 majorVersion;
    integer4 minorVersion;
    std::size_t instanceDataSize;
    const somNewMethod* newMethods;
    unsigned int newMethodCount;
    const somOverride* overrides;  // in the order the class registers them
    unsigned int overrideCount;
} somClassInfo;

// Makes the class with parent and metaclass (the metaclass's instances are
// class objects); fills classData (class object and tokens) and cclassData
// (parent method table, data token). NULL when a method to override is not
// there (traced) or memory is short.
SOMClass* SOMLINK somBuildClass(const somClassInfo* info, SOMClass* parent, SOMClass* metaclass,
                                somClassDataStructure* classData, somCClassDataStructure* cclassData);

// The procedure of the method token in the object's class; in the parent's
// table for a parent call.
somMethodProc SOMLINK somResolve(SOMObject* obj, somMToken token);
somMethodProc SOMLINK somParentResolve(somMethodTabPtr parentMtab, somMToken token);
// The procedure of a method by name in a class (NULL when it has none).
somMethodProc SOMLINK somResolveByName(SOMClass* cls, const char* methodName);
// The instance data of the class whose token this is.
void* SOMLINK somDataResolve(SOMObject* obj, somDToken token);

// ---- objects ----
// A new zero-filled object of the class (the class's instance size).
SOMObject* SOMLINK somNewObject(SOMClass* cls);
void SOMLINK somFreeObject(SOMObject* obj);
SOMClass* SOMLINK somGetClass(SOMObject* obj);
const char* SOMLINK somGetClassName(SOMObject* obj);
// True when obj's class is cls or a descendant of it.
BOOL SOMLINK somIsA(SOMObject* obj, SOMClass* cls);

// ---- classes ----
const char* SOMLINK somGetName(SOMClass* cls);
SOMClass* SOMLINK somGetParent(SOMClass* cls);
void SOMLINK somGetVersionNumbers(SOMClass* cls, integer4* major, integer4* minor);
// True when the class's version satisfies the request: the same major
// version (0: any) and at least the minor version.
BOOL SOMLINK somCheckVersion(SOMClass* cls, integer4 major, integer4 minor);
std::size_t SOMLINK somGetInstanceSize(SOMClass* cls);
somMethodTabPtr SOMLINK somGetMethodTable(SOMClass* cls);

// ---- the environment and the class manager ----
extern SOMClassMgr* SOMClassMgrObject;
SOMClassMgr* SOMLINK somEnvironmentNew(void);
// The class of that name the class manager knows, else NULL.
SOMClass* SOMLINK somFindClass(SOMClassMgr* mgr, const char* className, integer4 major, integer4 minor);
// The module file that holds the class (the class table: name → module),
// NULL when the class is not registered.
const char* SOMLINK somLocateClassFile(SOMClassMgr* mgr, const char* className, integer4 major, integer4 minor);
// Loads the class's module along LIBPATH and calls its <Class>NewClass (found
// by name: the host has no ordinals); the class, or NULL.
SOMClass* SOMLINK somLoadClass(SOMClassMgr* mgr, const char* className, integer4 major, integer4 minor);

// ---- errors, output, levels ----
#define SOMERROR_BadVersion 20079
#define SOMERROR_NoClassMgr 20149
#define SOMERROR_NoParentClass 20219
#define SOMERROR_NoMetaClass 20229

typedef void(SOMLINK* somTD_SOMError)(int code, const char* fileName, int lineNum);
typedef int(SOMLINK* somTD_SOMOutCharRoutine)(char c);
// Replaceable: the default error routine traces the error and goes on (it
// does not end the process); the default output writes to the trace.
extern somTD_SOMError SOMError;
extern somTD_SOMOutCharRoutine SOMOutCharRoutine;
int SOMLINK somPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

extern int SOM_TraceLevel;
extern int SOM_WarnLevel;
extern int SOM_AssertLevel;

// The method-entry trace line, printed through SOM's output when the trace level is above 0.
#define SOMMethodDebug(className, methodName)                                                    \
    do {                                                                                         \
        if (SOM_TraceLevel > 0) somPrintf("\"%s\": %d:\tIn %s:%s \n", __FILE__, __LINE__, className, methodName); \
    } while (0)

}  // extern "C"
