// The history log: what one call to History leaves in ".HISTORY".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EA.h"
#include "History.h"
#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "raw_ea.h"

using namespace kv::literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDir = "C:\\KORVID\\Benutzer\\anna";
constexpr const char* kEntry = "Korvid: Profil umgeschaltet (21.12.05 / 14:05:33)";

// Local wall time in milliseconds since 1970 (days from the civil date).
std::int64_t WallMs(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = std::int64_t(era) * 146097 + std::int64_t(doe) - 719468;
    return ((days * 24 + hh) * 60 + mm) * 60000 + ss * 1000;
}

struct Value {
    USHORT usType;
    std::string bytes;
};

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID/Benutzer/anna"));
        setenv("OS2_COUNTRY", "49", 1);
        kv::clock::SetWall(WallMs(2005, 12, 21, 14, 5, 33));
    }
    void TearDown() override {
        kv::fault::Clear();
        unsetenv("OS2_COUNTRY");
    }

    static void Store(const std::vector<Value>& values) {
        std::vector<STRUC_EAT_DATA> ar;
        for (const Value& v : values) ar.push_back({v.usType, USHORT(v.bytes.size()), const_cast<char*>(v.bytes.data())});
        ar.push_back({0, 0, nullptr});
        ASSERT_TRUE(EAWriteMV(kDir, ".HISTORY", EAT_MVMT, ar.data()));
    }
    static void StoreTexts(int n, const std::string& prefix = "Eintrag ") {
        std::vector<Value> values;
        for (int i = 0; i < n; ++i) values.push_back({EAT_ASCII, prefix + std::to_string(i)});
        Store(values);
    }
    // The stored log, value by value; the whole layout is checked on the way.
    static std::vector<Value> Log() {
        std::vector<Value> values;
        std::vector<std::string> buffers(300, std::string(300, '\0'));
        std::vector<STRUC_EAT_DATA> ar;
        for (auto& b : buffers) ar.push_back({0, 300, b.data()});
        ar.push_back({0, 0, nullptr});
        EXPECT_TRUE(EAReadMV(kDir, ".HISTORY", EAT_MVMT, ar.data()));
        for (size_t i = 0; i < buffers.size() && ar[i].uscValue > 0; ++i) {
            values.push_back({ar[i].usEAType, buffers[i].substr(0, ar[i].uscValue)});
        }
        return values;
    }
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const Value& v : Log()) {
            EXPECT_EQ(v.usType, EAT_ASCII);
            texts.push_back(v.bytes);
        }
        return texts;
    }

    kvtest::TempMachine m;
};

TEST_F(HistoryTest, TheFirstEntryMakesTheLog) {
    ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet"));
    EXPECT_EQ(Texts(), std::vector<std::string>{kEntry});
    // Stored multi-typed, code page 0, one text without its zero.
    using cutiltest::Word;
    EXPECT_EQ(cutiltest::RawEA(kDir, ".HISTORY"),
              Word(EAT_MVMT) + Word(0) + Word(1) + Word(EAT_ASCII) + Word(USHORT(std::strlen(kEntry))) + kEntry);
}

TEST_F(HistoryTest, AppendsAndKeepsAtMost256) {
    for (int iStored : {1, 255, 256}) {
        StoreTexts(iStored);
        ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet")) << iStored;
        std::vector<std::string> texts = Texts();
        ASSERT_EQ(texts.size(), size_t(std::min(iStored + 1, 256))) << iStored;
        EXPECT_EQ(texts.front(), iStored == 256 ? "Eintrag 1" : "Eintrag 0") << iStored;
        EXPECT_EQ(texts[texts.size() - 2], "Eintrag " + std::to_string(iStored - 1)) << iStored;
        EXPECT_EQ(texts.back(), kEntry) << iStored;
    }
}

TEST_F(HistoryTest, AnEmptyValueEndsTheStoredList) {
    Store({{EAT_ASCII, "erster"}, {EAT_ASCII, "zweiter"}, {EAT_ASCII, ""}, {EAT_ASCII, "vierter"}});
    ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"erster", "zweiter", kEntry}));
}

TEST_F(HistoryTest, StoredValuesAreCarriedCutTo63) {
    std::string szLong(80, 'L');
    Store({{EAT_ASCII, szLong}, {EAT_BINARY, std::string(70, '\x01')}});
    ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet"));
    std::vector<Value> log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].usType, EAT_ASCII);
    EXPECT_EQ(log[0].bytes, szLong.substr(0, 63));
    EXPECT_EQ(log[1].usType, EAT_BINARY);
    EXPECT_EQ(log[1].bytes, std::string(63, '\x01'));
}

TEST_F(HistoryTest, EntriesAreCutTo63Characters) {
    constexpr auto kEvent = "Falsches Paßwort und noch sehr viel mehr Text, als hineinpasst"_cp850;
    ASSERT_TRUE(History(kDir, "Avelin", kEvent));
    std::string expected = ("Avelin: "_cp850.view().data() + std::string(kEvent.view())).substr(0, 63);
    EXPECT_EQ(Texts(), std::vector<std::string>{expected});
}

TEST_F(HistoryTest, CodePage850EventsStayBytes) {
    ASSERT_TRUE(History(kDir, "Avelin", "Falsches Paßwort"_cp850));
    EXPECT_EQ(Texts(), std::vector<std::string>{std::string("Avelin: Falsches Paßwort (21.12.05 / 14:05:33)"_cp850.view())});
}

TEST_F(HistoryTest, AnUnreadableLogIsLeftAlone) {
    ASSERT_TRUE(EAWriteASCII(kDir, ".HISTORY", "kein Protokoll"));
    EXPECT_FALSE(History(kDir, "Korvid", "Profil umgeschaltet"));
    char sz[32];
    USHORT usc = sizeof(sz);
    ASSERT_TRUE(EAReadASCII(kDir, ".HISTORY", sz, &usc));
    EXPECT_STREQ(sz, "kein Protokoll");

    EXPECT_FALSE(History("C:\\KORVID\\Benutzer\\niemand", "Korvid", "Profil umgeschaltet"));
}

TEST_F(HistoryTest, AFailedWriteKeepsTheOldLog) {
    StoreTexts(3);
    kv::fault::Arm("DosSetPathInfo", ERROR_DISK_FULL);
    EXPECT_FALSE(History(kDir, "Korvid", "Profil umgeschaltet"));
    kv::fault::Clear();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Eintrag 0", "Eintrag 1", "Eintrag 2"}));
}

TEST_F(HistoryTest, WithoutCountryInformationTheEntryHasNoDateAndTime) {
    kv::fault::Arm("DosQueryCtryInfo", ERROR_NO_COUNTRY_OR_CODEPAGE);
    ASSERT_TRUE(History(kDir, "Korvid", "Initialisierung"));
    kv::fault::Clear();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Korvid: Initialisierung ( / )"});
}

TEST_F(HistoryTest, AnEntryThatCannotBeBuiltIsNotWritten) {
    StoreTexts(2);
    kv::fault::Arm("DosInsertMessage", ERROR_MR_MID_NOT_FOUND);
    EXPECT_FALSE(History(kDir, "Korvid", "Initialisierung"));
    kv::fault::Clear();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Eintrag 0", "Eintrag 1"}));
}

TEST_F(HistoryTest, TheClockGivesDateAndTime) {
    kv::clock::SetWall(WallMs(2026, 1, 2, 3, 4, 5));
    ASSERT_TRUE(History(kDir, "Korvid", "Initialisierung"));
    EXPECT_EQ(Texts(), std::vector<std::string>{"Korvid: Initialisierung (02.01.26 / 03:04:05)"});
}

}  // namespace
