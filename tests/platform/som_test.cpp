// The class kernel with two classes written the way a class library writes
// them: class data with tokens, a creation function with its version check,
// overrides that call their parent, instance data through the data token,
// a metaclass with a class method.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/som.h"

namespace {

// ---- Animal: new methods legs and speak; metaclass M_Animal with clsKind ----
struct AnimalData {
    ULONG legs;
};

// Passed to somBuildClass as a somClassDataStructure, so the class object has to come first. The
// build fills in the class object and the two tokens, which are of no use before that.
struct AnimalClassDataStructure {
    SOMClass* classObject;
    somMToken legs;
    somMToken speak;
} AnimalClassData;
// Also filled by somBuildClass; it holds the token for the instance data and the parent's method
// table.
somCClassDataStructure AnimalCClassData;

struct M_AnimalClassDataStructure {
    SOMClass* classObject;
    somMToken clsKind;
} M_AnimalClassData;
somCClassDataStructure M_AnimalCClassData;

// The method procedures are stored under one general type, so a call must cast back to exactly the
// signature the procedure was written with.
typedef ULONG(SOMLINK* somTD_Animal_legs)(SOMObject*);
typedef std::string*(SOMLINK* somTD_Animal_speak)(SOMObject*, std::string*);
typedef const char*(SOMLINK* somTD_M_Animal_clsKind)(SOMClass*);

// The macros use their object argument twice, once to find the method and once to call it, so it
// must be an expression without side effects.
#define _legs(obj) reinterpret_cast<somTD_Animal_legs>(somResolve(obj, AnimalClassData.legs))(obj)
#define _speak(obj, out) reinterpret_cast<somTD_Animal_speak>(somResolve(obj, AnimalClassData.speak))(obj, out)
// The receiver is itself a class, so the lookup goes through the metaclass of that class.
#define _clsKind(cls) reinterpret_cast<somTD_M_Animal_clsKind>(somResolve(cls, M_AnimalClassData.clsKind))(cls)

// Works for a Dog as well: the token leads to Animal's part of the object, whatever class the
// object has.
AnimalData* AnimalGetData(SOMObject* somSelf) {
    return static_cast<AnimalData*>(somDataResolve(somSelf, AnimalCClassData.instanceDataToken));
}

ULONG SOMLINK Animal_legs(SOMObject* somSelf) { return AnimalGetData(somSelf)->legs; }
// Appends to the string and does not replace it, so that an override can add its own text after
// the parent's.
std::string* SOMLINK Animal_speak(SOMObject*, std::string* out) {
    *out += "...";
    return out;
}
const char* SOMLINK M_Animal_clsKind(SOMClass*) { return "Tier"; }

std::vector<int> errors;
// Stands in for SOMError during a test. It returns to the caller, so a creation function goes on
// to its own return of nullptr.
void SOMLINK RecordError(int code, const char*, int) { errors.push_back(code); }

SOMClass* SOMLINK M_AnimalNewClass(integer4 major, integer4 minor) {
    // Major 0 or 1 with a minor up to 1 is accepted: 0.0 and 1.1 pass, 1.2 fails by its minor and
    // 2.0 by its major.
    if ((major != 0 && major != 1) || minor > 1) {
        somPrintf("M_AnimalNewClass: Error, bad version numbers.\n");
        SOMError(SOMERROR_BadVersion, __FILE__, __LINE__);
        return nullptr;
    }
    // A second call gives the class already built, so the tokens in use stay as they are.
    if (M_AnimalClassData.classObject) return M_AnimalClassData.classObject;
    SOMClassMgr* mgr = somEnvironmentNew();
    SOMClass* parent = somFindClass(mgr, "SOMClass", 0, 0);
    // A row ties together the place for the token, the name by which a subclass overrides the
    // method, and the procedure.
    static const somNewMethod methods[] = {
        {&M_AnimalClassData.clsKind, "clsKind", reinterpret_cast<somMethodProc>(M_Animal_clsKind)}};
    static const somClassInfo info{"M_Animal", 1, 1, 0, methods, 1, nullptr, 0};
    // SOMClass serves both as parent and as metaclass, which makes M_Animal a class whose
    // instances are classes.
    return somBuildClass(&info, parent, parent, reinterpret_cast<somClassDataStructure*>(&M_AnimalClassData),
                         &M_AnimalCClassData);
}

SOMClass* SOMLINK AnimalNewClass(integer4 major, integer4 minor) {
    if ((major != 0 && major != 1) || minor > 1) {
        somPrintf("AnimalNewClass: Error, bad version numbers.\n");
        SOMError(SOMERROR_BadVersion, __FILE__, __LINE__);
        return nullptr;
    }
    if (AnimalClassData.classObject) return AnimalClassData.classObject;
    SOMClassMgr* mgr = somEnvironmentNew();
    if (!mgr) SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
    SOMClass* parent = somFindClass(mgr, "SOMObject", 0, 0);
    if (!parent) SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
    // The metaclass has to be built before the lookup below, which finds it by name.
    M_AnimalNewClass(0, 0);
    SOMClass* meta = somFindClass(mgr, "M_Animal", 0, 0);
    if (!meta) SOMError(SOMERROR_NoMetaClass, __FILE__, __LINE__);
    static const somNewMethod methods[] = {
        {&AnimalClassData.legs, "legs", reinterpret_cast<somMethodProc>(Animal_legs)},
        {&AnimalClassData.speak, "speak", reinterpret_cast<somMethodProc>(Animal_speak)}};
    // Name, version 1.1, size of the data this class adds, two new methods, and no overrides.
    static const somClassInfo info{"Animal", 1, 1, sizeof(AnimalData), methods, 2, nullptr, 0};
    return somBuildClass(&info, parent, meta, reinterpret_cast<somClassDataStructure*>(&AnimalClassData),
                         &AnimalCClassData);
}

// ---- Dog: overrides speak (calling the parent first) and clsKind; own data ----
struct DogData {
    char name[16];
};

// Dog introduces no methods of its own, so there are no tokens here; speak keeps the token from
// AnimalClassData.
struct DogClassDataStructure {
    SOMClass* classObject;
} DogClassData;
somCClassDataStructure DogCClassData;
struct M_DogClassDataStructure {
    SOMClass* classObject;
} M_DogClassData;
somCClassDataStructure M_DogCClassData;

DogData* DogGetData(SOMObject* somSelf) {
    return static_cast<DogData*>(somDataResolve(somSelf, DogCClassData.instanceDataToken));
}

// Starts the lookup in the method table of Dog's parent. Resolving speak through the object would
// find this function again and recurse without end.
std::string* SOMLINK Dog_speak(SOMObject* somSelf, std::string* out) {
    reinterpret_cast<somTD_Animal_speak>(somParentResolve(DogCClassData.parentMtab, AnimalClassData.speak))(somSelf,
                                                                                                           out);
    *out += " Wuff, sagt ";
    *out += DogGetData(somSelf)->name;
    return out;
}
const char* SOMLINK M_Dog_clsKind(SOMClass*) { return "Hund"; }

// The version arguments are not looked at. Animal is created first, because the lookups for the
// parent and for M_Animal depend on it.
SOMClass* SOMLINK DogNewClass(integer4, integer4) {
    if (DogClassData.classObject) return DogClassData.classObject;
    SOMClassMgr* mgr = somEnvironmentNew();
    AnimalNewClass(1, 1);
    SOMClass* parent = somFindClass(mgr, "Animal", 1, 1);
    // An override is given by name alone, since its token already exists in the class that
    // introduced the method.
    static const somOverride metaOverrides[] = {{"clsKind", reinterpret_cast<somMethodProc>(M_Dog_clsKind)}};
    static const somClassInfo metaInfo{"M_Dog", 1, 1, 0, nullptr, 0, metaOverrides, 1};
    // M_Dog has M_Animal as its parent, so it inherits clsKind and replaces it, while its own
    // metaclass is SOMClass.
    SOMClass* meta = somBuildClass(&metaInfo, somFindClass(mgr, "M_Animal", 0, 0),
                                   somFindClass(mgr, "SOMClass", 0, 0),
                                   reinterpret_cast<somClassDataStructure*>(&M_DogClassData), &M_DogCClassData);
    static const somOverride overrides[] = {{"speak", reinterpret_cast<somMethodProc>(Dog_speak)}};
    static const somClassInfo info{"Dog", 1, 1, sizeof(DogData), nullptr, 0, overrides, 1};
    return somBuildClass(&info, parent, meta, reinterpret_cast<somClassDataStructure*>(&DogClassData),
                         &DogCClassData);
}

TEST(SomKernel, MethodsResolveInTheObjectsClassAndOverridesCallTheirParent) {
    // Creating Dog creates Animal and both metaclasses too, so AnimalClassData can be used right
    // below.
    ASSERT_NE(DogNewClass(1, 1), nullptr);
    SOMObject* dog = somNewObject(DogClassData.classObject);
    SOMObject* animal = somNewObject(AnimalClassData.classObject);
    ASSERT_NE(dog, nullptr);
    // The dog carries two data parts, legs from Animal and the name from Dog, each reached through
    // its own class's token.
    AnimalGetData(dog)->legs = 4;
    std::snprintf(DogGetData(dog)->name, sizeof DogGetData(dog)->name, "Bello");
    AnimalGetData(animal)->legs = 2;
    std::string said, other;
    // Dog_speak first lets Animal_speak append the three dots, then adds its own words and the
    // name from the instance data.
    _speak(dog, &said);
    _speak(animal, &other);
    EXPECT_EQ(said, "... Wuff, sagt Bello");
    EXPECT_EQ(other, "...");
    EXPECT_EQ(_legs(dog), 4u);
    EXPECT_EQ(_legs(animal), 2u);
    // The class method resolves in the metaclass: overridden for Dog.
    EXPECT_STREQ(_clsKind(DogClassData.classObject), "Hund");
    EXPECT_STREQ(_clsKind(AnimalClassData.classObject), "Tier");
    EXPECT_TRUE(somIsA(dog, AnimalClassData.classObject));
    EXPECT_FALSE(somIsA(animal, DogClassData.classObject));
    EXPECT_STREQ(somGetClassName(dog), "Dog");
    EXPECT_EQ(somGetParent(DogClassData.classObject), AnimalClassData.classObject);
    // Each class's data lies behind its parent's.
    EXPECT_GE(DogCClassData.instanceDataToken, AnimalCClassData.instanceDataToken + static_cast<somDToken>(sizeof(AnimalData)));
    somFreeObject(dog);
    somFreeObject(animal);
}

TEST(SomKernel, TheCreationFunctionChecksTheVersionAndGivesAnExistingClassAgain) {
    errors.clear();
    somTD_SOMError saved = SOMError;
    // The error and output routines are global function pointers, so the old ones are kept and put
    // back later.
    SOMError = RecordError;
    std::string out;
    somTD_SOMOutCharRoutine savedOut = SOMOutCharRoutine;
    // The output routine is a plain function pointer, so the lambda can capture nothing; it
    // reaches the local string through this static pointer.
    static std::string* sink = nullptr;
    sink = &out;
    SOMOutCharRoutine = [](char c) -> int {
        *sink += c;
        return 1;
    };
    // The minor is too high here and the major in the next call; each prints one line and reports
    // one error, even if the class already exists.
    EXPECT_EQ(AnimalNewClass(1, 2), nullptr);
    EXPECT_EQ(AnimalNewClass(2, 0), nullptr);
    SOMClass* first = AnimalNewClass(1, 1);
    SOMClass* again = AnimalNewClass(0, 0);
    // Put back before the ASSERT below, which could leave the test early and let later tests write
    // to a string that is gone.
    SOMError = saved;
    SOMOutCharRoutine = savedOut;
    EXPECT_EQ(errors, (std::vector<int>{SOMERROR_BadVersion, SOMERROR_BadVersion}));
    EXPECT_EQ(out, "AnimalNewClass: Error, bad version numbers.\nAnimalNewClass: Error, bad version numbers.\n");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(somFindClass(SOMClassMgrObject, "Animal", 1, 2), nullptr);  // the version found is too old
    // Asking for 1.0 finds the class of version 1.1, so a higher minor satisfies the request.
    EXPECT_EQ(somFindClass(SOMClassMgrObject, "Animal", 1, 0), first);
}

TEST(SomKernel, AnOverrideOfAMethodNobodyIntroducedBuildsNoClass) {
    // Makes sure the class manager exists, since the lookups below use SOMClassMgrObject directly.
    somEnvironmentNew();
    static somClassDataStructure data;
    static somCClassDataStructure cdata;
    // No class above Broken has a method of this name, so there is no token to override.
    static const somOverride overrides[] = {{"noSuchMethod", nullptr}};
    static const somClassInfo info{"Broken", 1, 1, 0, nullptr, 0, overrides, 1};
    EXPECT_EQ(somBuildClass(&info, somFindClass(SOMClassMgrObject, "SOMObject", 0, 0),
                            somFindClass(SOMClassMgrObject, "SOMClass", 0, 0), &data, &cdata),
              nullptr);
    // The failed build must not leave the name registered with the class manager either.
    EXPECT_EQ(somFindClass(SOMClassMgrObject, "Broken", 0, 0), nullptr);
}

TEST(SomKernel, TheMethodEntryTraceGoesThroughSomOutputWhenTheLevelIsUp) {
    std::string out;
    static std::string* sink = nullptr;
    sink = &out;
    somTD_SOMOutCharRoutine saved = SOMOutCharRoutine;
    SOMOutCharRoutine = [](char c) -> int {
        *sink += c;
        return 1;
    };
    // Called before the level is raised, so it must print nothing; the same call at level 1 prints
    // its line.
    SOMMethodDebug("Korvid", "wpOpen");
    SOM_TraceLevel = 1;
    SOMMethodDebug("Korvid", "wpOpen");
    SOM_TraceLevel = 0;
    SOMOutCharRoutine = saved;
    EXPECT_NE(out.find("\tIn Korvid:wpOpen \n"), std::string::npos) << out;
    // The output has to begin with a double quote, ahead of the text searched for above.
    EXPECT_EQ(out.rfind("\"", 0), 0u);
    // The second search starts one character after the first match, so it would find an entry
    // printed by the first call.
    EXPECT_EQ(out.find("wpOpen", out.find("wpOpen") + 1), std::string::npos);  // once: only at level 1
}

}  // namespace
