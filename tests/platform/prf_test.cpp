/*
 * Checks profile storage at three levels: the byte format through Parse and Serialize, the Profile
 * held in memory, and the Prf calls working on real files. Tests of the Prf calls share the
 * fixture PrfTest, which opens a fresh C:\OS2\TEST.INI before each test and undoes process-wide
 * settings after it. Many of them write through a handle and then look at the same file from the
 * host side, with LoadFile or as raw bytes, so that the API and the file have to agree. The later
 * tests add armed faults, concurrent and killed writers, file modes and FIFOs. Environment
 * variables, faults and the umask belong to the whole process and must be put back before the next
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers/fifo_guard.h"
#include "kv/fault.h"
#include "kv/profile.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

// posix_spawn takes the environment as an argument; passing this one gives the child the variables
// of the test process.
extern char** environ;
namespace fs = std::filesystem;
using kv::profile::Profile;

namespace {

// The length is explicit because the compared data contains zero bytes, at which a string built
// from the pointer alone would end.
std::string Bytes(const char* s, std::size_t n) { return std::string(s, n); }

// CRC-32 as the format uses it, to build damaged files that still carry a
// correct checksum.
std::uint32_t Crc32(std::string_view bytes) {
    // The register starts with all bits set, takes the bytes low bit first and is inverted at the
    // end; empty input therefore gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // Each of the eight steps shifts one bit out at the low end and folds in the reflected
        // polynomial when that bit was 1.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Appends the number low byte first, whatever the byte order of the host: 2 becomes 02 00 00 00.
void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The argument Crc32(body) is computed before PutU32 appends to the string, so the checksum covers
// the body and not itself.
std::string Sealed(std::string body) {
    PutU32(body, Crc32(body));
    return body;
}

// The length 8 leaves out the literal's closing zero. The hex escape stops at K, which is not a
// hex digit.
const std::string kMagic("\x89KVPRF\r\n", 8);

// Two applications with awkward content: values that include their closing zero, a value with the
// bytes 00 and FF, and a name with a byte outside ASCII. The second application has a single key,
// which the removal test relies on.
Profile Sample() {
    Profile p;
    p.Set("PM_National", "iDate", std::string("1\0", 2));
    p.Set("PM_National", "sDate", std::string(".\0", 2));
    p.Set("Bin\xe4r", "k", std::string("\x00\xff\x01", 3));
    return p;
}

}  // namespace

// Applications and keys are checked by index, not just looked up, so a reader or writer that
// sorted them would fail here.
TEST(ProfileFormat, RoundTripKeepsOrderAndBytes) {
    Profile p = Sample();
    Profile back;
    std::string error;
    ASSERT_TRUE(kv::profile::Parse(kv::profile::Serialize(p), back, error)) << error;
    ASSERT_EQ(back.apps.size(), 2u);
    EXPECT_EQ(back.apps[0].name, "PM_National");
    EXPECT_EQ(back.apps[0].keys[1].name, "sDate");
    EXPECT_EQ(back.apps[1].name, "Bin\xe4r");
    EXPECT_EQ(*back.Find("Bin\xe4r", "k"), std::string("\x00\xff\x01", 3));
}

TEST(ProfileFormat, EmptyInputIsAnEmptyProfile) {
    // Starts filled, so that the test also shows Parse dropping what the target held before.
    Profile p = Sample();
    std::string error;
    EXPECT_TRUE(kv::profile::Parse("", p, error));
    EXPECT_TRUE(p.apps.empty());
}

TEST(ProfileFormat, EveryTruncationAndEveryFlippedByteIsRejected) {
    std::string good = kv::profile::Serialize(Sample());
    Profile p;
    std::string error;
    // Starts at length 1 because length 0 is valid input and means an empty profile.
    for (std::size_t n = 1; n < good.size(); ++n)
        EXPECT_FALSE(kv::profile::Parse(good.substr(0, n), p, error)) << "length " << n;
    // Flips one bit in every position in turn, which covers the signature, the counts, the
    // contents and the stored checksum itself.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x10);
        EXPECT_FALSE(kv::profile::Parse(bad, p, error)) << "byte " << i;
        EXPECT_FALSE(error.empty());
    }
}

// A wrong checksum would hide the finer checks of the parser. The sealed cases carry a correct
// one, so each reaches the check of the structure that its message names.
TEST(ProfileFormat, DamageWithACorrectChecksumIsNamed) {
    // Builds the start of a file: signature, version and number of applications, 16 bytes in all.
    auto header = [](std::uint32_t version, std::uint32_t apps) {
        std::string s = kMagic;
        PutU32(s, version);
        PutU32(s, apps);
        return s;
    };
    // Builds an application's head: name length, name, number of keys. The count is passed
    // separately from the keys that follow, so a case can make the two disagree.
    auto app = [](std::string name, std::uint32_t keys) {
        std::string s;
        PutU32(s, static_cast<std::uint32_t>(name.size()));
        s += name;
        PutU32(s, keys);
        return s;
    };
    // Builds one key: name length, name, value length, value. The key k with value v takes 4 + 1 +
    // 4 + 1 = 10 bytes.
    auto key = [](std::string name, std::string value) {
        std::string s;
        PutU32(s, static_cast<std::uint32_t>(name.size()));
        s += name;
        PutU32(s, static_cast<std::uint32_t>(value.size()));
        s += value;
        return s;
    };
    // Each row pairs the bytes with a part of the expected message. Two rows claim far more than
    // is there: a key count of 0x40000000 followed by one 10-byte key, and a name length of 0x20,
    // that is 32, followed by only 10 bytes.
    struct Case {
        std::string bytes;
        const char* says;
    } cases[] = {
        {"garbage that is long enough", "signature"},
        {Sealed(header(2, 0)), "version 2"},
        {Sealed(header(1, 0xFFFFFFFF)), "application count"},
        {Sealed(header(1, 1) + app("A", 0x40000000) + key("k", "v")), "key count"},
        {Sealed(header(1, 1) + app("A", 0) + key("k", "v")), "without keys"},
        {Sealed(header(1, 1) + app("", 1) + key("k", "v")), "empty application"},
        {Sealed(header(1, 1) + app("A", 1) + key(std::string("k\0", 2), "v")), "zero byte"},
        {Sealed(header(1, 2) + app("A", 1) + key("k", "v") + app("A", 1) + key("k", "v")), "twice"},
        {Sealed(header(1, 1) + app("A", 2) + key("k", "v") + key("k", "w")), "twice"},
        {Sealed(header(1, 1) + app("A", 1) + key("k", "v") + "x"), "after the last"},
        {Sealed(header(1, 1) + app("A", 1) + std::string("\x20\0\0\0kkkkkkkkkk", 14)), "truncated key name"},
    };
    // Profile and message are new in each round, so a message left from the row before cannot
    // satisfy the check.
    for (const auto& c : cases) {
        Profile p;
        std::string error;
        EXPECT_FALSE(kv::profile::Parse(c.bytes, p, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(ProfileModel, RemovingTheLastKeyRemovesTheApplication) {
    Profile p = Sample();
    // This was the application's only key, and an application without keys must not stay behind:
    // the file format rejects one.
    EXPECT_TRUE(p.RemoveKey("Bin\xe4r", "k"));
    EXPECT_EQ(p.FindApp("Bin\xe4r"), nullptr);
    // Removing something that is not there returns false and changes nothing; the second RemoveApp
    // below shows the same for applications.
    EXPECT_FALSE(p.RemoveKey("PM_National", "nix"));
    EXPECT_TRUE(p.RemoveApp("PM_National"));
    EXPECT_FALSE(p.RemoveApp("PM_National"));
    EXPECT_TRUE(p.apps.empty());
}

// Each test gets its own machine folder and an open handle to a new profile in it. The test body
// reaches the file through hini or, from the host side, through HostFile.
class PrfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist first: opening a profile creates the file but not a missing
        // folder.
        fs::create_directories(m.Host('C', "OS2"));
        hini = PrfOpenProfile(0, "C:\\OS2\\TEST.INI");
        ASSERT_NE(hini, NULLHANDLE);
    }
    // Runs after a failed ASSERT as well. Armed faults and the two variables would otherwise reach
    // the next test in this process.
    void TearDown() override {
        if (hini) PrfCloseProfile(hini);
        kv::fault::Clear();
        unsetenv("USER_INI");
        unsetenv("SYSTEM_INI");
    }
    std::string HostFile() const { return m.Host('C', "OS2/TEST.INI"); }

    kvtest::TempMachine m;
    // Stays null until SetUp has opened the profile, which lets TearDown skip the close when the
    // open failed.
    HINI hini = NULLHANDLE;
};

TEST_F(PrfTest, OpenCreatesAnEmptyProfileFile) {
    EXPECT_TRUE(fs::exists(HostFile()));
    Profile p;
    EXPECT_EQ(kv::profile::LoadFile(HostFile(), p), NO_ERROR);
    EXPECT_TRUE(p.apps.empty());
    // The folder does not exist, so the open fails instead of creating it.
    EXPECT_EQ(PrfOpenProfile(0, "C:\\Fehlt\\X.INI"), NULLHANDLE);
    EXPECT_EQ(PrfOpenProfile(0, ""), NULLHANDLE);
    EXPECT_EQ(PrfOpenProfile(0, nullptr), NULLHANDLE);
}

TEST_F(PrfTest, StringsRoundTripWithTheirZero) {
    ASSERT_TRUE(PrfWriteProfileString(hini, "PM_National", "sDate", "."));
    char buf[16];
    // Lengths count the closing zero: the one-character text gives 2, both here and from the size
    // query.
    EXPECT_EQ(PrfQueryProfileString(hini, "PM_National", "sDate", "x", buf, sizeof buf), 2u);
    EXPECT_STREQ(buf, ".");
    ULONG size = 0;
    EXPECT_TRUE(PrfQueryProfileSize(hini, "PM_National", "sDate", &size));
    EXPECT_EQ(size, 2u);
    // Seen by a second handle and by another reader of the file.
    HINI other = PrfOpenProfile(0, "c:\\os2\\test.ini");
    // The second path is written in lower case and must still lead to the same file.
    ASSERT_NE(other, NULLHANDLE);
    EXPECT_EQ(PrfQueryProfileString(other, "PM_National", "sDate", "x", buf, sizeof buf), 2u);
    EXPECT_TRUE(PrfCloseProfile(other));
    Profile p;
    ASSERT_EQ(kv::profile::LoadFile(HostFile(), p), NO_ERROR);
    // The closing zero is part of the stored value, not something added on reading.
    EXPECT_EQ(*p.Find("PM_National", "sDate"), std::string(".\0", 2));
}

TEST_F(PrfTest, DataRoundTripsAnyBytes) {
    const char data[] = {'\0', '\xff', 'a', '\0'};
    // The cast is needed because the parameter is a pointer to non-const data.
    ASSERT_TRUE(PrfWriteProfileData(hini, "App", "Key", (PVOID)data, sizeof data));
    char buf[8];
    std::memset(buf, 0xCC, sizeof buf);
    ULONG cb = sizeof buf;
    EXPECT_TRUE(PrfQueryProfileData(hini, "App", "Key", buf, &cb));
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(Bytes(buf, 4), Bytes(data, 4));
    // The fill byte behind the four copied ones must survive: a data query adds no closing zero.
    EXPECT_EQ(buf[4], '\xCC');
    // An empty value exists and has size 0.
    ASSERT_TRUE(PrfWriteProfileData(hini, "App", "Leer", buf, 0));
    // Starts at a value other than 0, so the 0 below must have come from the call. The write above
    // passed a real pointer with length 0; a null pointer would have meant deletion.
    ULONG size = 99;
    EXPECT_TRUE(PrfQueryProfileSize(hini, "App", "Leer", &size));
    EXPECT_EQ(size, 0u);
    // Read as a string the value ends at its first zero byte.
    EXPECT_EQ(PrfQueryProfileString(hini, "App", "Key", "d", buf, sizeof buf), 1u);
    // The first byte of the value is zero, so the string is empty and the returned length 1 counts
    // just that zero.
    EXPECT_STREQ(buf, "");
}

TEST_F(PrfTest, MissingValuesGiveTheDefault) {
    char buf[16];
    std::memset(buf, 0xCC, sizeof buf);
    // The default is copied like a stored string: seven letters and the zero give 8.
    EXPECT_EQ(PrfQueryProfileString(hini, "App", "Key", "vorgabe", buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "vorgabe");
    // Without a default the result is 0, but the buffer still gets a closing zero.
    EXPECT_EQ(PrfQueryProfileString(hini, "App", "Key", nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], '\0');
    ULONG cb = sizeof buf;
    EXPECT_FALSE(PrfQueryProfileData(hini, "App", "Key", buf, &cb));
    // On failure the count is set to 0 rather than left at the buffer size.
    EXPECT_EQ(cb, 0u);
    ULONG size = 7;
    EXPECT_FALSE(PrfQueryProfileSize(hini, "App", "Key", &size));
    EXPECT_EQ(PrfQueryProfileInt(hini, "App", "Key", -5), -5);
}

TEST_F(PrfTest, SmallBuffersAreFilledAsFarAsTheyGo) {
    ASSERT_TRUE(PrfWriteProfileString(hini, "App", "Key", "abcd"));  // 5 bytes with the zero
    // The string query cuts the text and closes it with a zero, while the data query copies raw
    // bytes and reports the cut with FALSE. With 4 bytes of room for the 5 stored, the string is
    // abc plus zero, and the data is abcd without its zero.
    struct Case {
        ULONG cb;
        ULONG stringResult;
        const char* text;
        BOOL dataResult;
        ULONG dataBytes;
    } cases[] = {
        {6, 5, "abcd", TRUE, 5},   // larger
        {5, 5, "abcd", TRUE, 5},   // exact fit
        {4, 4, "abc", FALSE, 4},   // one too small
        {1, 1, "", FALSE, 1},
    };
    for (const auto& c : cases) {
        char buf[8];
        std::memset(buf, 0xCC, sizeof buf);
        EXPECT_EQ(PrfQueryProfileString(hini, "App", "Key", "d", buf, c.cb), c.stringResult) << c.cb;
        EXPECT_STREQ(buf, c.text);
        // The largest size in the table is 6 and the buffer has 8 bytes, so this index stays
        // inside it.
        EXPECT_EQ(buf[c.cb], '\xCC') << "wrote past the buffer, cb " << c.cb;
        std::memset(buf, 0xCC, sizeof buf);
        ULONG cb = c.cb;
        EXPECT_EQ(PrfQueryProfileData(hini, "App", "Key", buf, &cb), c.dataResult) << c.cb;
        EXPECT_EQ(cb, c.dataBytes);
        // At a count of 5 this includes the literal's own closing zero, which matches the stored
        // one.
        EXPECT_EQ(Bytes(buf, c.dataBytes), Bytes("abcd", c.dataBytes + 0));
        EXPECT_EQ(buf[c.cb], '\xCC');
    }
    char buf[4] = {'\xCC', '\xCC', '\xCC', '\xCC'};
    // With no room at all even the closing zero must not be written.
    EXPECT_EQ(PrfQueryProfileString(hini, "App", "Key", "d", buf, 0), 0u);
    EXPECT_EQ(buf[0], '\xCC');
    ULONG cb = 0;
    EXPECT_FALSE(PrfQueryProfileData(hini, "App", "Key", buf, &cb));
    EXPECT_EQ(buf[0], '\xCC');
    EXPECT_FALSE(PrfQueryProfileData(hini, "App", "Key", buf, nullptr));
}

// Zwei is written before Eins and key b before a, so insertion order differs from alphabetical
// order and a sorted list would fail.
TEST_F(PrfTest, NamesAreListedInOrder) {
    ASSERT_TRUE(PrfWriteProfileString(hini, "Zwei", "b", "1"));
    ASSERT_TRUE(PrfWriteProfileString(hini, "Eins", "a", "1"));
    ASSERT_TRUE(PrfWriteProfileString(hini, "Zwei", "a", "1"));
    char buf[64];
    std::memset(buf, 0xCC, sizeof buf);
    // Each name ends with a zero and one more zero ends the list: 5 + 5 + 1 = 11 bytes.
    const std::string apps("Zwei\0Eins\0\0", 11);
    EXPECT_EQ(PrfQueryProfileString(hini, nullptr, nullptr, "d", buf, sizeof buf), apps.size());
    EXPECT_EQ(Bytes(buf, apps.size()), apps);
    ULONG size = 0;
    EXPECT_TRUE(PrfQueryProfileSize(hini, nullptr, nullptr, &size));
    EXPECT_EQ(size, apps.size());
    const std::string keys("b\0a\0\0", 5);
    ULONG cb = sizeof buf;
    EXPECT_TRUE(PrfQueryProfileData(hini, "Zwei", nullptr, buf, &cb));
    EXPECT_EQ(Bytes(buf, cb), keys);
    EXPECT_TRUE(PrfQueryProfileSize(hini, "Zwei", nullptr, &size));
    EXPECT_EQ(size, keys.size());
    // A list cut by a small buffer still ends with a zero.
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(PrfQueryProfileString(hini, nullptr, nullptr, "d", buf, 7), 7u);
    // Seven bytes hold Zwei and its zero, then one letter of Eins, and the last byte is given up
    // for the closing zero.
    EXPECT_EQ(Bytes(buf, 7), std::string("Zwei\0E\0", 7));
    EXPECT_EQ(buf[7], '\xCC');
    // The keys of a missing application: the default.
    EXPECT_EQ(PrfQueryProfileString(hini, "Fehlt", nullptr, "d", buf, sizeof buf), 2u);
    EXPECT_FALSE(PrfQueryProfileSize(hini, "Fehlt", nullptr, &size));
}

// An empty list has size 0, without the extra closing zero, and the query succeeds. The default is
// not used, unlike for the keys of a missing application.
TEST_F(PrfTest, AnEmptyProfileListsNothing) {
    char buf[8];
    ULONG size = 9;
    EXPECT_TRUE(PrfQueryProfileSize(hini, nullptr, nullptr, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(PrfQueryProfileString(hini, nullptr, nullptr, "d", buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], '\0');
}

// A null value deletes one key, a null key the whole application, and the string and data calls
// agree on this. Deleting returns FALSE when there was nothing to delete.
TEST_F(PrfTest, NullValueDeletesTheKeyNullKeyTheApplication) {
    ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k1", "1"));
    ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k2", "2"));
    ASSERT_TRUE(PrfWriteProfileString(hini, "B", "k", "3"));
    ULONG size;
    EXPECT_TRUE(PrfWriteProfileString(hini, "A", "k1", nullptr));
    EXPECT_FALSE(PrfQueryProfileSize(hini, "A", "k1", &size));
    EXPECT_TRUE(PrfQueryProfileSize(hini, "A", "k2", &size));
    EXPECT_TRUE(PrfWriteProfileData(hini, "A", "k2", nullptr, 0));
    EXPECT_FALSE(PrfQueryProfileSize(hini, "A", nullptr, &size)) << "an application without keys is gone";
    EXPECT_TRUE(PrfWriteProfileData(hini, "B", nullptr, nullptr, 0));
    EXPECT_FALSE(PrfQueryProfileSize(hini, "B", "k", &size));
    // Nothing to delete.
    EXPECT_FALSE(PrfWriteProfileString(hini, "B", nullptr, nullptr));
    EXPECT_FALSE(PrfWriteProfileString(hini, "C", "k", nullptr));
    // No application, empty names.
    EXPECT_FALSE(PrfWriteProfileString(hini, nullptr, "k", "v"));
    EXPECT_FALSE(PrfWriteProfileString(hini, "", "k", "v"));
    EXPECT_FALSE(PrfWriteProfileString(hini, "A", "", "v"));
}

TEST_F(PrfTest, NumbersAreReadFromTheirLeadingDigits) {
    // Blanks and a sign may come first, reading stops at the first non-digit, and numbers out of
    // range stop at the limits of LONG. The lowest value is written as a subtraction because its
    // positive counterpart does not fit a signed 32-bit type.
    struct Case {
        const char* value;
        LONG expected;
    } cases[] = {
        {"42", 42}, {"  -17", -17}, {"+8x", 8}, {"abc", 0}, {"", 0}, {"99999999999", 0x7FFFFFFF},
        {"-99999999999", -0x7FFFFFFF - 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(PrfWriteProfileString(hini, "N", "k", c.value));
        // The default 7 is for a missing key only; a value that exists but has no digits gives 0.
        EXPECT_EQ(PrfQueryProfileInt(hini, "N", "k", 7), c.expected) << c.value;
    }
}

TEST_F(PrfTest, HandlesAreChecked) {
    char buf[8];
    // The predefined handles were not opened by the caller and cannot be closed. The same holds
    // for a number that was never a handle.
    EXPECT_FALSE(PrfCloseProfile(HINI_USERPROFILE));
    EXPECT_FALSE(PrfCloseProfile(HINI_SYSTEMPROFILE));
    EXPECT_FALSE(PrfCloseProfile(HINI_PROFILE));
    EXPECT_FALSE(PrfCloseProfile(0x4711));
    HINI closed = PrfOpenProfile(0, "C:\\OS2\\TEST.INI");
    ASSERT_TRUE(PrfCloseProfile(closed));
    EXPECT_FALSE(PrfCloseProfile(closed));
    EXPECT_FALSE(PrfWriteProfileString(closed, "A", "k", "v"));
    // A query on a closed handle still delivers the default, d and its zero, instead of leaving
    // the buffer unset.
    EXPECT_EQ(PrfQueryProfileString(closed, "A", "k", "d", buf, sizeof buf), 2u);
}

TEST_F(PrfTest, SystemHandlesFollowTheEnvironment) {
    // The variables are read when a handle is used: the writes below create both files, and
    // unsetting USER_INI at the end makes the user handle fail.
    setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
    setenv("SYSTEM_INI", "c:\\os2\\OS2SYS.INI", 1);
    ASSERT_TRUE(PrfWriteProfileString(HINI_SYSTEMPROFILE, "S", "k", "system"));
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "U", "k", "user"));
    ASSERT_TRUE(PrfWriteProfileString(HINI_PROFILE, "S", "neu", "user"));
    EXPECT_TRUE(fs::exists(m.Host('C', "OS2/OS2.INI")));
    EXPECT_TRUE(fs::exists(m.Host('C', "OS2/OS2SYS.INI")));
    char buf[16];
    // Application S exists in both profiles, but the user profile has only the key neu. The search
    // must therefore fall through to the system profile for a single key, not for a whole
    // application.
    EXPECT_EQ(PrfQueryProfileString(HINI_PROFILE, "S", "k", "d", buf, sizeof buf), 7u) << "found in the system profile";
    EXPECT_STREQ(buf, "system");
    EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "S", "neu", "d", buf, sizeof buf), 5u)
        << "HINI_PROFILE writes into the user profile";
    EXPECT_EQ(PrfQueryProfileString(HINI_SYSTEMPROFILE, "U", "k", "d", buf, sizeof buf), 2u);

    PRFPROFILE names{};
    // The first call passes zero lengths and no buffers and receives the sizes needed, closing
    // zeros included; the second call fills buffers of those sizes.
    ASSERT_TRUE(PrfQueryProfile(0, &names));
    EXPECT_EQ(names.cchUserName, sizeof "C:\\OS2\\OS2.INI");
    std::vector<char> user(names.cchUserName), sys(names.cchSysName);
    names.pszUserName = user.data();
    names.pszSysName = sys.data();
    ASSERT_TRUE(PrfQueryProfile(0, &names));
    EXPECT_STREQ(user.data(), "C:\\OS2\\OS2.INI");
    EXPECT_STREQ(sys.data(), "C:\\OS2\\OS2SYS.INI") << "fully qualified, names as on disk";
    // One byte less than needed makes the call fail.
    names.cchSysName -= 1;
    EXPECT_FALSE(PrfQueryProfile(0, &names));

    unsetenv("USER_INI");
    EXPECT_FALSE(PrfWriteProfileString(HINI_USERPROFILE, "U", "k", "v"));
    EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "U", "k", "d", buf, sizeof buf), 2u);
}

TEST_F(PrfTest, ADamagedFileIsNeitherReadNorOverwritten) {
    ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k", "v"));
    std::string damaged = kvtest::ReadHostFile(HostFile());
    // One changed bit in the middle is enough for the checksum to fail.
    damaged[damaged.size() / 2] ^= 0x01;
    kvtest::WriteHostFile(HostFile(), damaged);
    char buf[8];
    EXPECT_EQ(PrfQueryProfileString(hini, "A", "k", "d", buf, sizeof buf), 2u);
    EXPECT_STREQ(buf, "d");
    ULONG size;
    EXPECT_FALSE(PrfQueryProfileSize(hini, nullptr, nullptr, &size));
    EXPECT_FALSE(PrfWriteProfileString(hini, "A", "k2", "v"));
    // A write has to read the old contents first to keep the other keys. If that fails it must
    // stop, or a new file would replace data that might still be recovered.
    EXPECT_EQ(kvtest::ReadHostFile(HostFile()), damaged);
    EXPECT_EQ(PrfOpenProfile(0, "C:\\OS2\\TEST.INI"), NULLHANDLE);
}

TEST_F(PrfTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k", "alt"));
    std::string before = kvtest::ReadHostFile(HostFile());
    // Makes the write fail at the named point with a full disk, without needing one.
    kv::fault::Arm("PrfCommit", ERROR_DISK_FULL);
    EXPECT_FALSE(PrfWriteProfileString(hini, "A", "k", "neu"));
    EXPECT_EQ(kvtest::ReadHostFile(HostFile()), before);
    int files = 0;
    for (const auto& e : fs::directory_iterator(m.Host('C', "OS2"))) {
        (void)e;
        ++files;
    }
    // The only file left is the profile, so the failed write removed its temporary file.
    EXPECT_EQ(files, 1);
    kv::fault::Arm("PrfWriteProfileString", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(PrfWriteProfileString(hini, "A", "k", "neu"));
    kv::fault::Arm("PrfQueryProfileString", ERROR_ACCESS_DENIED);
    char buf[8];
    // A failing query ends like one for a missing key, with the default.
    EXPECT_EQ(PrfQueryProfileString(hini, "A", "k", "d", buf, sizeof buf), 2u);
}

// Each write reads the profile, changes it and writes it back. Without a lock around the whole
// sequence, one process could put back a state that lacks the other's newest key.
TEST_F(PrfTest, TwoProcessesWritingDifferentKeysLoseNothing) {
    const int kCount = 40;
    std::string helper = kvtest::BinDir() + "/prf_writer";
    std::string count = std::to_string(kCount);
    pid_t pids[2];
    const char* prefixes[2] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
        std::string prefix = prefixes[i];
        char* argv[] = {helper.data(), const_cast<char*>("C:\\OS2\\TEST.INI"), prefix.data(), count.data(), nullptr};
        // Both children are started before either is waited for, so that their writes can overlap.
        ASSERT_EQ(posix_spawn(&pids[i], helper.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (const char* prefix : prefixes) {
        for (int i = 0; i < kCount; ++i) {
            std::string key = prefix + std::to_string(i);
            char buf[16];
            // Each key holds its own name as value: a0 gives 3 with its zero. A lost key would
            // show up as the default.
            EXPECT_EQ(PrfQueryProfileString(hini, "Test", key.c_str(), "fehlt", buf, sizeof buf), key.size() + 1);
            EXPECT_EQ(std::string(buf), key);
        }
    }
}

namespace {

// The names in a folder other than the profile's own, sorted: what writers
// left beside it.
std::vector<std::string> LeftBeside(const std::string& profileHost) {
    fs::path profile(profileHost);
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort below, which lets callers compare with a
    // fixed list.
    for (const auto& e : fs::directory_iterator(profile.parent_path()))
        if (e.path().filename() != profile.filename()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits of a host file in octal ("644"), "" when it is missing.
std::string ModeOf(const std::string& hostPath) {
    // lstat looks at the name itself, so a symbolic link put in the file's place would not pass
    // for the file.
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0) return "";
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// Runs prf_writer on C:\OS2\TEST.INI, writing key <prefix>0 of "Test", with
// OS2_CRASH_AT set for the child only.
kvtest::Result RunWriterCrashingAt(const char* point, const char* prefix) {
    setenv("OS2_CRASH_AT", point, 1);
    kvtest::Result r = kvtest::Run("prf_writer", {"C:\\OS2\\TEST.INI", prefix, "1"});
    // Removed as soon as the child has ended, because the tests go on to write the profile from
    // this process.
    unsetenv("OS2_CRASH_AT");
    return r;
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    // umask returns the previous mask while setting the new one, so one call both sets and saves.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    // A copy would restore the mask a second time, perhaps after another object had changed it.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

}  // namespace

// The new contents go into a temporary file that is then renamed over the profile. A kill at any
// of the three points must leave a readable profile: the old one before the rename, the new one
// after it.
TEST_F(PrfTest, AWriterKilledAroundItsTemporaryFileLeavesOldOrNewAndTheNextWriteCleansUp) {
    struct Case {
        const char* point;
        bool renamed;  // the kill came after the new file took the profile's place
    } cases[] = {
        {"PrfTempCreated", false},
        {"PrfTempWritten", false},
        {"PrfRenamed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        // Resets the contents for each round; otherwise keys written in an earlier round could
        // decide the checks of this one.
        ASSERT_EQ(kv::profile::UpdateFile(HostFile(), [](Profile& p) {
                      p.apps.clear();
                      p.Set("Test", "alt", std::string("alt\0", 4));
                      return true;
                  }),
                  NO_ERROR);
        kvtest::Result r = RunWriterCrashingAt(c.point, "neu");
        EXPECT_EQ(r.signal, SIGKILL) << "the writer was to be killed at its crash point; " << r.err;
        Profile p;
        ASSERT_EQ(kv::profile::LoadFile(HostFile(), p), NO_ERROR) << "the profile is whole after the kill";
        EXPECT_NE(p.Find("Test", "alt"), nullptr);
        EXPECT_EQ(p.Find("Test", "neu0") != nullptr, c.renamed) << "old before the rename, new after it";
        // After the rename the temporary file has become the profile, so there is no second name
        // left to find.
        EXPECT_EQ(LeftBeside(HostFile()).size(), c.renamed ? 0u : 1u)
            << "the kill came while the temporary file existed";

        ASSERT_TRUE(PrfWriteProfileString(hini, "Test", "danach", "1"));
        EXPECT_THAT(LeftBeside(HostFile()), ::testing::IsEmpty()) << "the next write removes the dead writer's file";
        ASSERT_EQ(kv::profile::LoadFile(HostFile(), p), NO_ERROR);
        EXPECT_NE(p.Find("Test", "danach"), nullptr);
        EXPECT_NE(p.Find("Test", "alt"), nullptr);
    }
}

TEST_F(PrfTest, LeftoversOfADeadWriterWithThisProcessIdDoNotStopAWrite) {
    // A dead writer whose process id this process now has, in the old
    // "<name>.~<pid>-<n>" form and in the current one.
    std::string stem = HostFile() + ".~" + std::to_string(::getpid()) + "-";
    // Takes the first 256 numbers for this process id, so a writer that only counted up through a
    // limited range of names could run out of them.
    for (int n = 0; n < 256; ++n) kvtest::WriteHostFile(stem + std::to_string(n), "halb geschrieben");
    kvtest::WriteHostFile(stem + "0123456789abcdef", "halb geschrieben");
    // Files of other names are not a writer's leftovers and stay.
    kvtest::WriteHostFile(HostFile() + ".~Sicherung", "eigene Datei");
    // Resembles a leftover but has no number after the hyphen, so it must be kept. The next name
    // belongs to a different profile whose name merely begins the same way.
    kvtest::WriteHostFile(HostFile() + ".~12-", "eigene Datei");
    kvtest::WriteHostFile(m.Host('C', "OS2/TEST.INI2.~1-0"), "eigene Datei");

    EXPECT_TRUE(PrfWriteProfileString(hini, "A", "k", "v"));
    char buf[8];
    EXPECT_EQ(PrfQueryProfileString(hini, "A", "k", "d", buf, sizeof buf), 2u);
    EXPECT_STREQ(buf, "v");
    EXPECT_THAT(LeftBeside(HostFile()),
                ::testing::ElementsAre("TEST.INI.~12-", "TEST.INI.~Sicherung", "TEST.INI2.~1-0"));
}

TEST_F(PrfTest, TemporaryFilesAreOwnerOnlyAndTheProfileKeepsItsMode) {
    // Fixes the mask so that the modes below do not depend on the shell that started the test.
    ScopedUmask mask(022);
    ASSERT_EQ(::chmod(HostFile().c_str(), 0644), 0);
    // The kill right after creation leaves the temporary file in place, where its first mode can
    // be seen. The profile is 644 at that moment, so 600 cannot have been copied from it.
    kvtest::Result r = RunWriterCrashingAt("PrfTempCreated", "neu");
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    std::vector<std::string> left = LeftBeside(HostFile());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ModeOf(m.Host('C', "OS2/" + left[0])), "600") << "a temporary file is created owner-only";

    // Under the mask 022 a new file would get 644, so the rows 640 and 600 show that the mode
    // comes from the old file and not from the umask.
    struct Kept {
        mode_t mode;
        const char* shown;
    } kept[] = {{0644, "644"}, {0640, "640"}, {0600, "600"}};
    for (const auto& k : kept) {
        ASSERT_EQ(::chmod(HostFile().c_str(), k.mode), 0);
        ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k", "v"));
        EXPECT_EQ(ModeOf(HostFile()), k.shown) << "the new file gets the old file's mode";
    }

    // A new profile gets the mode of any new file of the process.
    struct Case {
        mode_t umask;
        const char* mode;
        const char* file;
    } cases[] = {{022, "644", "NEU1.INI"}, {077, "600", "NEU2.INI"}, {027, "640", "NEU3.INI"}};
    for (const auto& c : cases) {
        ScopedUmask newMask(c.umask);
        HINI created = PrfOpenProfile(0, ("C:\\OS2\\" + std::string(c.file)).c_str());
        ASSERT_NE(created, NULLHANDLE);
        EXPECT_EQ(ModeOf(m.Host('C', std::string("OS2/") + c.file)), c.mode) << c.file;
        EXPECT_TRUE(PrfCloseProfile(created));
    }
}

// Opening a FIFO for reading normally waits until someone opens it for writing, so a plain open
// would hang here. Each call must return by itself, report failure and leave the FIFO in place.
TEST_F(PrfTest, AFifoAsTheProfileFailsAtOnceAndStaysAFifo) {
    const std::string fifo = m.Host('C', "OS2/FIFO.INI");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    setenv("USER_INI", "C:\\OS2\\FIFO.INI", 1);
    // The function returns true when the call failed in the expected way.
    struct Case {
        const char* call;
        std::function<bool()> fails;
    } cases[] = {
        {"PrfOpenProfile", [] { return PrfOpenProfile(0, "C:\\OS2\\FIFO.INI") == NULLHANDLE; }},
        {"PrfQueryProfileString",
         [] {
             char buf[8] = "x";
             return PrfQueryProfileString(HINI_USERPROFILE, "A", "k", "d", buf, sizeof buf) == 2u && buf[0] == 'd';
         }},
        {"PrfQueryProfileSize",
         [] {
             ULONG size = 0;
             return !PrfQueryProfileSize(HINI_PROFILE, nullptr, nullptr, &size);
         }},
        {"PrfWriteProfileString", [] { return !PrfWriteProfileString(HINI_USERPROFILE, "A", "k", "v"); }},
        {"LoadFile",
         [&] {
             Profile p;
             std::string why;
             return kv::profile::LoadFile(fifo, p, &why) == ERROR_ACCESS_DENIED &&
                    why.find("FIFO") != std::string::npos;
         }},
        {"UpdateFile",
         [&] {
             std::string why;
             // The callback asks for the write by returning true, so the refusal has to come from
             // the kind of file.
             return kv::profile::UpdateFile(fifo, [](Profile&) { return true; }, &why) == ERROR_ACCESS_DENIED &&
                    why.find("FIFO") != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        bool failed = false;
        // The call runs inside the helper, so one that waits for the FIFO's other end is reported
        // as a failed check.
        EXPECT_TRUE(helpers::EndsWithoutTheOtherEnd(fifo, [&] { failed = c.fails(); }))
            << c.call << " waited for a writer of the FIFO";
        EXPECT_TRUE(failed) << c.call << " did not fail with the platform's error";
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.call << " replaced the FIFO";
    }
    // Only the fixture's own profile lies beside the FIFO; the refused writes left no temporary
    // file.
    EXPECT_THAT(LeftBeside(fifo), ::testing::ElementsAre("TEST.INI"));
}

// Needs no open handle, so it does without the fixture and makes its own machine folder.
TEST(ProfileFile, WhatIsNotARegularFileIsNamed) {
    kvtest::TempMachine m;
    fs::create_directories(m.Host('C', "OS2/ORDNER.INI"));
    struct Case {
        std::string host;
        const char* says;
    } cases[] = {
        {m.Host('C', "OS2/ORDNER.INI"), "folder"},
        {"/dev/null", "device"},
    };
    for (const auto& c : cases) {
        Profile p;
        std::string why;
        EXPECT_EQ(kv::profile::LoadFile(c.host, p, &why), ERROR_ACCESS_DENIED) << c.host;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    std::string why;
    // Writing is tried on the folder only, not on the host's real /dev/null.
    EXPECT_EQ(kv::profile::UpdateFile(m.Host('C', "OS2/ORDNER.INI"), [](Profile&) { return true; }, &why),
              ERROR_ACCESS_DENIED);
    // The folder must still be there, not replaced by a new profile file.
    EXPECT_TRUE(fs::is_directory(m.Host('C', "OS2/ORDNER.INI")));
}
