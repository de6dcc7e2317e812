/*
 * Builds the user objects that the login tests search and check, and reads their attributes back
 * as text. MakeUser creates the directory first, because the attributes are attached to it, and
 * then writes the record; a password goes through StoredForm unless the old form is asked for.
 * Writers report a failure as a failed gtest check, so they belong inside a running test, while
 * the readers return "<unreadable>" for the test to compare.
 */
#include "userfixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Chiffre.h"
#include "EA.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace fixture {

namespace {

// Starts behind "C:\" and creates the path one level at a time: "C:\ZELL1\anna" gives "C:\ZELL1",
// then "C:\ZELL1\anna". Results are ignored, since a parent often exists already.
void MakeDirs(const std::string& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') DosCreateDir(path.substr(0, i).c_str(), nullptr);
    }
}

void Put(const std::string& dir, const char* ea, const std::string& value) {
    ASSERT_TRUE(EAWriteASCII(dir.c_str(), ea, value.c_str())) << ea;
}

}  // namespace

std::string StoredForm(const std::string& clear) {
    CHAR sz[CCHPASSWORD];
    std::snprintf(sz, sizeof sz, "%s", clear.c_str());
    ChiffreSZ(sz);
    CHAR szStored[CCHPASSWORD];
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(PwdStoreForm(sz, szStored, sizeof szStored));
    return szStored;
}

void MakeUser(const NewUser& s) {
    MakeDirs(s.dir);
    bool fPrivate = (s.ulFlag & 0x80) != 0;
    Put(s.dir, "KORVID.USERPROFILE", s.userProfile);
    Put(s.dir, "KORVID.SYSTEMPROFILE", fPrivate ? s.systemProfile : "");
    Put(s.dir, "KORVID.USERRESOURCE", s.userResource);
    Put(s.dir, "KORVID.SYSTEMRESOURCE", fPrivate ? s.systemResource : "");
    std::string stored;
    if (!s.password.empty()) {
        if (s.oldPasswordForm) {
            // ChiffreSZ works in place and needs a terminating zero, so it gets a writable copy.
            std::vector<char> buf(s.password.begin(), s.password.end());
            buf.push_back(0);
            ChiffreSZ(buf.data());
            stored = buf.data();
        } else {
            stored = StoredForm(s.password);
        }
    }
    // Written even when empty: a user without a password has the attribute with no text in it.
    Put(s.dir, "KORVID.PASSWORD", stored);
    Put(s.dir, "KORVID.PROTSHELL", s.protShell);
    Put(s.dir, "KORVID.ENVIRONMENT", s.environment);
    if (!s.type.empty()) {
        // The entry of zeros ends the list of values.
        STRUC_EAT_DATA ar[2] = {{EAT_ASCII, USHORT(s.type.size()), const_cast<char*>(s.type.data())}, {0, 0, nullptr}};
        ASSERT_TRUE(EAWriteMV(s.dir.c_str(), ".TYPE", EAT_MVST, ar));
    }
    ULONG ulFlag = s.ulFlag;
    STRUC_EAT_DATA flags = {EAT_BINARY, sizeof ulFlag, &ulFlag};
    ASSERT_TRUE(EAWrite(s.dir.c_str(), "KORVID.FLAGS", &flags));
    if (!s.title.empty()) Put(s.dir, ".LONGNAME", s.title);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    size_t slash = path.rfind('\\');
    // In "C:\name" the backslash is at index 2 and there is no directory to create.
    if (slash != std::string::npos && slash > 2) MakeDirs(path.substr(0, slash));
    HFILE hf = 0;
    ULONG ulAction = 0;
    ASSERT_EQ(DosOpen(path.c_str(), &hf, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
              NO_ERROR)
        << path;
    ULONG cb = 0;
    // Without bytes the open alone leaves a file of length zero.
    if (!bytes.empty()) {
        ASSERT_EQ(DosWrite(hf, bytes.data(), ULONG(bytes.size()), &cb), NO_ERROR);
    }
    DosClose(hf);
}

std::string ReadText(const std::string& path, const char* ea) {
    CHAR sz[1024];
    USHORT usc = sizeof sz;
    if (!EAReadASCII(path.c_str(), ea, sz, &usc)) return "<unreadable>";
    return sz;
}

std::string HistoryOf(const std::string& dir) {
    static CHAR aBuf[256][64];
    std::vector<STRUC_EAT_DATA> ar(257);
    for (int i = 0; i < 256; ++i) ar[i] = {0, 64, aBuf[i]};
    // The extra entry ends the list, so at most 256 values of 64 bytes are read.
    ar[256] = {0, 0, nullptr};
    if (!EAReadMV(dir.c_str(), ".HISTORY", EAT_MVMT, ar.data())) return "<unreadable>";
    std::string out;
    for (int i = 0; i < 256 && ar[i].uscValue; ++i) {
        std::string entry(aBuf[i], ar[i].uscValue);
        // "Avelin: Initialisierung (21.12.05 / 14:05:33)" without the date.
        size_t paren = entry.find(" (");
        // Without a " (" find gives npos, and the whole entry is kept.
        out += entry.substr(0, paren) + "\n";
    }
    return out;
}

}  // namespace fixture
