// DosEnumAttribute on paths, and the symbolic-link query of tree walkers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kv/link.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDir = "C:\\Benutzer\\anna";

// The fixture gives one directory three EAs, and the tests list them by position. Expected lists
// follow the order of the Set calls in SetUp, which is not alphabetical, so reordering those calls
// breaks the table below.
class EnumEATest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "Benutzer/anna"));
        // The explicit length 8 is needed because these values hold zero bytes, where a plain C
        // string would end early. It is also the 8 in each expected "NAME/8".
        Set(".TYPE", std::string("\xDE\xFF\0\0\0\0\xFD\xFF", 8));
        Set("KORVID.FLAGS", std::string("\xFE\xFF\x04\0\x80\0\0\0", 8));
        Set(".LONGNAME", std::string("\xFD\xFF\x04\0Anna", 8));
    }
    static void Set(const std::string& name, const std::string& value) {
        // Room for cbList (4), the fixed part of one entry (8), the name with its zero, and the
        // value: .TYPE takes 4 + 8 + 5 + 1 + 8 = 26 bytes. The vector starts zeroed, which leaves
        // the entry's next offset at 0 and so marks it as the last.
        std::vector<BYTE> ab(4 + 8 + name.size() + 1 + value.size());
        auto* list = reinterpret_cast<FEA2LIST*>(ab.data());
        list->cbList = ULONG(ab.size());
        list->list[0].cbName = BYTE(name.size());
        list->list[0].cbValue = USHORT(value.size());
        std::memcpy(list->list[0].szName, name.c_str(), name.size() + 1);
        std::memcpy(list->list[0].szName + name.size() + 1, value.data(), value.size());
        EAOP2 op{nullptr, list, 0};
        ASSERT_EQ(DosSetPathInfo(kDir, FIL_QUERYEASIZE, &op, sizeof(op), DSPI_WRTTHRU), NO_ERROR);
    }
    struct Listing {
        APIRET rc;
        std::vector<std::string> names;  // "NAME/length"
    };
    // ulCount goes in as the number wanted and comes back as the number delivered. The loop
    // follows it without looking at rc, so the 8-byte buffer case also needs a failing call to set
    // the count to 0.
    static Listing Enum(const char* pszPath, ULONG ulEntry, ULONG ulWanted, ULONG cbBuf = 4096) {
        std::vector<BYTE> ab(cbBuf + 1);
        ULONG ulCount = ulWanted;
        Listing l{DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>(pszPath), ulEntry, ab.data(), cbBuf, &ulCount,
                                   ENUMEA_LEVEL_NO_VALUE),
                  {}};
        ULONG at = 0;
        for (ULONG i = 0; i < ulCount; ++i) {
            EXPECT_EQ(at % 4, 0u) << "records begin on 4-byte boundaries";
            const DENA2* rec = reinterpret_cast<const DENA2*>(ab.data() + at);
            l.names.push_back(std::string(rec->szName, rec->cbName) + "/" + std::to_string(rec->cbValue));
            EXPECT_EQ(rec->oNextEntryOffset == 0, i + 1 == ulCount) << "only the last record ends the list";
            at += rec->oNextEntryOffset;
        }
        return l;
    }

    kvtest::TempMachine m;
};

TEST_F(EnumEATest, ListsNamesAndValueLengths) {
    using V = std::vector<std::string>;
    // Entries count from 1, and a record is 8 bytes plus name plus zero, rounded up to 4.
    // KORVID.FLAGS makes 8 + 12 + 1 = 21, so 24; with 16 for .TYPE that fills 40 bytes exactly,
    // and 39 leaves room for one. A buffer too small for the first record is an error, while a
    // start past the end succeeds with nothing.
    struct Case {
        ULONG ulEntry;
        ULONG ulWanted;
        ULONG cbBuf;
        APIRET rc;
        V names;
    } cases[] = {
        {1, ULONG(-1), 4096, NO_ERROR, V{".TYPE/8", "KORVID.FLAGS/8", ".LONGNAME/8"}},
        {2, ULONG(-1), 4096, NO_ERROR, V{"KORVID.FLAGS/8", ".LONGNAME/8"}},
        {1, 1, 4096, NO_ERROR, V{".TYPE/8"}},
        {4, ULONG(-1), 4096, NO_ERROR, V{}},  // past the end
        {1, ULONG(-1), 40, NO_ERROR, V{".TYPE/8", "KORVID.FLAGS/8"}},  // as many as fit: 16 + 24 bytes
        {1, ULONG(-1), 39, NO_ERROR, V{".TYPE/8"}},
        {1, ULONG(-1), 8, ERROR_BUFFER_OVERFLOW, V{}},
    };
    for (const Case& c : cases) {
        Listing l = Enum(kDir, c.ulEntry, c.ulWanted, c.cbBuf);
        EXPECT_EQ(l.rc, c.rc) << c.ulEntry << "/" << c.cbBuf;
        EXPECT_EQ(l.names, c.names) << c.ulEntry << "/" << c.cbBuf;
    }
    EXPECT_EQ(Enum("C:\\Benutzer", 1, ULONG(-1)).names, V{});
}

TEST_F(EnumEATest, Errors) {
    BYTE ab[64];
    ULONG ulCount = 1;
    HFILE hf = 0;
    // A missing last name and a missing directory before it give different codes.
    EXPECT_EQ(Enum("C:\\Benutzer\\niemand", 1, 1).rc, ULONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Enum("C:\\fehlt\\niemand", 1, 1).rc, ULONG(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Enum(kDir, 0, 1).rc, ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>(kDir), 1, ab, sizeof(ab), &ulCount, 2),
              ULONG(ERROR_INVALID_LEVEL));
    EXPECT_EQ(DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>(kDir), 1, ab, sizeof(ab), nullptr, 1),
              ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosEnumAttribute(ENUMEA_REFTYPE_FHANDLE, &hf, 1, ab, sizeof(ab), &ulCount, 1),
              ULONG(ERROR_CALL_NOT_IMPLEMENTED));
}

// The last component decides: Ordnerlink is a link, yet datei.txt reached through it is a plain
// file. Missing paths and unknown drives answer false, since the query has no error result.
TEST(SymbolicLink, IsToldWithoutFollowingIt) {
    kvtest::TempMachine m;
    fs::create_directories(m.Host('C', "Daten"));
    kvtest::WriteHostFile(m.Host('C', "Daten/datei.txt"), "x");
    fs::create_directory_symlink(m.Host('C', "Daten"), m.Host('C', "Ordnerlink"));
    fs::create_symlink(m.Host('C', "Daten/datei.txt"), m.Host('C', "Dateilink"));
    struct Case {
        const char* path;
        bool fLink;
    } cases[] = {
        {"C:\\Ordnerlink", true}, {"c:\\ORDNERLINK", true}, {"C:\\Dateilink", true},
        {"C:\\Daten", false},     {"C:\\Daten\\datei.txt", false}, {"C:\\Ordnerlink\\datei.txt", false},
        {"C:\\fehlt", false},     {"Q:\\x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kv::path::IsSymbolicLink(c.path), c.fLink) << c.path;
}

}  // namespace
