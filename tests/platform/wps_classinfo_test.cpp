// The .CLASSINFO object store: the layout as documented, round trips, every
// kind of damage refused without touching the caller's store, the queries of
// the class runtime with exact-fit and short buffers, and the size limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "wps/classinfo.h"

using kv::wps::ClassInfo;
using kv::wps::ClassKeyStore;
using kv::wps::kMaxClassInfoBytes;
using kv::wps::ReadClassInfo;
using kv::wps::StoreEntry;
using kv::wps::WriteClassInfo;
using namespace kv::literals;

namespace {

// The checksum as docs/object-store.md gives it, written apart from the
// platform's so that a test catches a fault in either.
std::uint32_t Crc32(std::string_view bytes) {
    // Reflected CRC-32: the low bit goes first, and a 1 shifted out brings the polynomial in. The
    // start value and the final inversion are those of the common CRC-32, so "123456789" gives
    // 0xCBF43926.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Writes low byte first over four existing bytes: 0x01020304 becomes 04 03 02 01. The string is
// not made longer, so at + 3 must lie inside it.
void SetU32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

void SetU16(std::string& bytes, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Sets the header's size and checksum for what the bytes now hold, so that
// the reader gets past them to the damage behind.
std::string Sealed(std::string bytes) {
    // The checksum covers the bytes from 16 on, so neither field set here takes part in it. The
    // string needs at least 16 bytes, since substr throws past the end.
    SetU32(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
    SetU32(bytes, 12, Crc32(std::string_view(bytes).substr(16)));
    return bytes;
}

// Takes ints so that values such as 0xFF can be listed without a narrowing error; zero bytes are
// kept like any other value.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A store as the user object class leaves it.
ClassInfo Sample() {
    // In code page 850 an umlaut is one byte, so the title is 11 bytes and the text 12. With them
    // the written sample is 121 bytes long.
    static constexpr auto kTitle = "Anna Müller"_cp850;
    static constexpr auto kText = "Größe: 1,5 m"_cp850;
    ClassInfo info;
    info.className = "Korvid";
    info.style = 0x00000011;
    info.title = kTitle.c_str();
    info.objectId = "<KV_USER_ANNA>";
    info.handle = 0x0003A1B2;
    info.stores = {
        {"Korvid", {{1, ULONG{32}}, {2, std::string(kText.c_str())}}},
        {"KorvidF", {{3, ULONG{0xFFFFFFFF}}}},
    };
    return info;
}

// Every byte 0xCC: what a refused read must leave as it was.
ClassInfo Sentinel() {
    const std::string cc(8, '\xCC');
    ClassInfo info;
    info.className = cc;
    info.style = 0xCCCCCCCC;
    info.title = cc;
    info.objectId = cc;
    info.handle = 0xCCCCCCCC;
    // One number and one text, so a change to either kind of value shows in the comparison.
    info.stores = {{cc, {{0xCCCCCCCC, ULONG{0xCCCCCCCC}}, {0xCCCCCCCD, cc}}}};
    return info;
}

}  // namespace

namespace kv::wps {

// A failing comparison shows the store as text.
void PrintTo(const ClassInfo& info, std::ostream* os) {
    *os << "{" << info.className << " style " << info.style << " \"" << info.title << "\" " << info.objectId
        << " handle " << info.handle;
    // GoogleTest finds this function by the argument's namespace, which is why it stands in
    // kv::wps and not in the unnamed namespace above.
    for (const ClassKeyStore& store : info.stores) {
        *os << " [" << store.classKey;
        for (const StoreEntry& entry : store.entries) {
            *os << " " << entry.key << "=";
            // A null result means the other kind, a ULONG. Texts are cut to 16 bytes, since a
            // store at the size limit would flood the message.
            if (const std::string* text = std::get_if<std::string>(&entry.value))
                *os << "\"" << text->substr(0, 16) << (text->size() > 16 ? "...\"" : "\"");
            else
                *os << std::get<ULONG>(entry.value);
        }
        *os << "]";
    }
    *os << "}";
}

}  // namespace kv::wps

// The bytes of a small store, written out as docs/object-store.md shows them.
TEST(ClassInfoLayout, AsDocumented) {
    // objectId stays empty to show that an empty text is stored as the length 0 alone.
    ClassInfo info;
    info.className = "K";
    info.style = 0x01020304;
    info.title = "T";
    info.handle = 0x0A0B0C0D;
    info.stores = {{"C", {{1, ULONG{5}}, {2, std::string("ab")}}}};
    // All numbers are low byte first, and a text is a 2-byte length and its bytes without a
    // closing zero. An entry is a 4-byte key, a kind byte (1 number, 2 text) and the value.
    std::string body = Bytes({
        0x04, 0x03, 0x02, 0x01,                          // style
        0x0D, 0x0C, 0x0B, 0x0A,                          // handle
        0x01, 0x00, 'K',                                 // class name
        0x01, 0x00, 'T',                                 // title
        0x00, 0x00,                                      // object id, empty
        0x01, 0x00,                                      // one class key
        0x01, 0x00, 'C',                                 // its text
        0x02, 0x00,                                      // two entries
        0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00,  // key 1, number 5
        0x02, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 'a', 'b',    // key 2, text "ab"
    });
    // Signature, version 1, flags 0, then size and checksum as zeros that Sealed fills in. The
    // header's 16 bytes and the body's 41 make 57.
    std::string want = Sealed(Bytes({'K', 'V', 'C', 'I', 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}) + body);
    EXPECT_EQ(want.size(), 57u);
    EXPECT_EQ(WriteClassInfo(info), want);
    EXPECT_EQ(kv::wps::ClassInfoSize(info), want.size());
    ClassInfo read;
    std::string error;
    ASSERT_TRUE(ReadClassInfo(want, read, &error)) << error;
    EXPECT_EQ(read, info);
}

TEST(ClassInfoLayout, RoundTrips) {
    ClassInfo smallest;
    smallest.className = "WPFolder";
    ClassInfo longest = Sample();
    longest.className = std::string(kv::wps::kMaxClassNameBytes, 'N');
    // A class key without entries must survive as well.
    longest.stores.push_back({std::string(kv::wps::kMaxClassNameBytes, 'k'), {}});
    ClassInfo oddTexts = Sample();
    // Line ends, the byte 0xFF, an empty text and the keys 0 and 0xFFFFFFFF are all allowed; it is
    // the zero byte that the format refuses in texts.
    oddTexts.title = "Zeile 1\r\nZeile 2\xFF";
    oddTexts.stores[0].entries.push_back({0, std::string()});
    oddTexts.stores[0].entries.push_back({0xFFFFFFFF, ULONG{0}});
    ClassInfo full = smallest;
    full.stores = {{"Korvid", {{1, std::string()}}}};
    // The size with an empty text already counts the entry's key, kind and length, so the rest of
    // the limit is the length of the text.
    full.stores[0].entries[0].value = std::string(kMaxClassInfoBytes - kv::wps::ClassInfoSize(full), 'x');
    ASSERT_EQ(kv::wps::ClassInfoSize(full), kMaxClassInfoBytes);

    const struct {
        const char* name;
        ClassInfo info;
    } cases[] = {{"smallest", smallest}, {"sample", Sample()}, {"longest names", longest},
                 {"odd texts and keys", oddTexts}, {"exactly the limit", full}};
    for (const auto& c : cases) {
        std::string error;
        std::string bytes = WriteClassInfo(c.info, &error);
        ASSERT_FALSE(bytes.empty()) << c.name << ": " << error;
        EXPECT_EQ(bytes.size(), kv::wps::ClassInfoSize(c.info)) << c.name;
        ClassInfo read;
        ASSERT_TRUE(ReadClassInfo(bytes, read, &error)) << c.name << ": " << error;
        EXPECT_EQ(read, c.info) << c.name;
        // Writing the read store again must give the same bytes, so order and lengths are kept
        // too.
        EXPECT_EQ(WriteClassInfo(read), bytes) << c.name;
    }
}

// Each kind of damage is refused with a reason, and the caller's store keeps
// every byte it had.
TEST(ClassInfoRead, RefusesDamage) {
    const std::string good = WriteClassInfo(Sample());
    ASSERT_FALSE(good.empty());
    // Offsets into the sample's body: style 16, handle 20, class name 24.
    const std::size_t classNameAt = 24;
    // A text takes 2 bytes of length before its own bytes, so the title is at 24 + 2 + 6 = 32, the
    // object id at 32 + 2 + 11 = 45 and the count of class keys at 45 + 2 + 14 = 61.
    const std::size_t titleAt = classNameAt + 2 + 6;
    const std::size_t objectIdAt = titleAt + 2 + Sample().title.size();
    const std::size_t countAt = objectIdAt + 2 + Sample().objectId.size();
    const std::size_t firstKeyAt = countAt + 2;             // "Korvid"
    const std::size_t firstCountAt = firstKeyAt + 2 + 6;
    const std::size_t firstEntryAt = firstCountAt + 2;      // key 1, number 32
    // A number entry is 4 bytes of key, 1 of kind and 4 of value: 73 + 9 = 82.
    const std::size_t secondEntryAt = firstEntryAt + 9;     // key 2, text
    // The text entry has 7 bytes before its 12 characters, so this is 82 + 7 + 12 = 101.
    const std::size_t secondKeyAt =                         // "KorvidF"
        secondEntryAt + 4 + 1 + 2 + std::get<std::string>(Sample().stores[0].entries[1].value).size();

    // Replaces as many bytes as it inserts, so the length and the offsets behind stay right. The
    // header's size and checksum are not renewed.
    auto with = [&](std::size_t at, std::string_view replacement) {
        std::string bytes = good;
        bytes.replace(at, replacement.size(), replacement);
        return bytes;
    };
    auto sealedWith = [&](std::size_t at, std::string_view replacement) { return Sealed(with(at, replacement)); };
    auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        return bytes;
    };
    std::string future = good;
    SetU16(future, 4, 2);
    // The length bytes 00 01 mean 256, one over the longest name. They and the 256 letters take
    // the place of the old 2 + 6 bytes, and the rest follows unchanged.
    std::string bigClassName = good.substr(0, classNameAt) + Bytes({0x00, 0x01}) + std::string(256, 'K') +
                               good.substr(classNameAt + 2 + 6);
    // One byte over the limit, with size and checksum made to match, so that these two are not the
    // reason for the refusal.
    std::string overLimit = Sealed(good + std::string(kMaxClassInfoBytes + 1 - good.size(), '\0'));

    // Unless sealed, a case is refused for its length, signature, size or checksum; a sealed one
    // has size and checksum right, so the changed field is what fails. The title length FF 7F, for
    // example, is 32767, far more than the 121 bytes hold.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no bytes", ""},
        {"a header only half there", good.substr(0, 10)},
        {"another signature", with(0, "KVCX")},
        {"a newer version", Sealed(future)},
        {"version 0", sealedWith(4, Bytes({0, 0}))},
        {"flags set", sealedWith(6, Bytes({1, 0}))},
        {"cut off at the end", good.substr(0, good.size() - 1)},
        {"a byte after the end", good + "x"},
        {"a size larger than the bytes", with(8, Bytes({0xFF, 0x00, 0x00, 0x00}))},
        {"a body byte changed", flipped(titleAt + 2)},
        {"the checksum changed", flipped(12)},
        {"larger than the limit", overLimit},
        {"an empty class name", Sealed(good.substr(0, classNameAt) + Bytes({0, 0}) + good.substr(classNameAt + 2 + 6))},
        {"a class name of 256 bytes", Sealed(bigClassName)},
        {"a zero byte in the title", sealedWith(titleAt + 2, std::string(1, '\0'))},
        {"a zero byte in the object id", sealedWith(objectIdAt + 3, std::string(1, '\0'))},
        {"a title running past the end", sealedWith(titleAt, Bytes({0xFF, 0x7F}))},
        {"a class key count larger than the store", sealedWith(countAt, Bytes({0xFF, 0xFF}))},
        {"one class key too many", sealedWith(countAt, Bytes({3, 0}))},
        {"one class key too few", sealedWith(countAt, Bytes({1, 0}))},
        {"an empty class key", Sealed(good.substr(0, firstKeyAt) + Bytes({0, 0}) + good.substr(firstKeyAt + 8))},
        {"a class key twice", Sealed(good.substr(0, secondKeyAt) + Bytes({6, 0, 'K', 'o', 'r', 'v', 'i', 'd'}) +
                                     good.substr(secondKeyAt + 2 + 7))},
        {"an entry count larger than the store", sealedWith(firstCountAt, Bytes({0xFF, 0xFF}))},
        {"a key twice under one class key", sealedWith(secondEntryAt, Bytes({1, 0, 0, 0}))},
        {"an entry of an unknown kind", sealedWith(firstEntryAt + 4, Bytes({3}))},
        {"an entry of kind 0", sealedWith(firstEntryAt + 4, Bytes({0}))},
        {"a zero byte in a saved text", sealedWith(secondEntryAt + 7, std::string(1, '\0'))},
        {"a saved text running past the end", sealedWith(secondEntryAt + 5, Bytes({0xFF, 0x00}))},
    };
    for (const auto& c : cases) {
        ClassInfo out = Sentinel();
        std::string error;
        EXPECT_FALSE(ReadClassInfo(c.bytes, out, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // The reason has to name the position of the damage, for an empty input too.
        EXPECT_NE(error.find(" at byte "), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(out, Sentinel()) << c.name;
        EXPECT_FALSE(ReadClassInfo(c.bytes, out, nullptr)) << c.name << " (no error text asked)";
    }
}

TEST(ClassInfoRead, NewerVersionSaysSo) {
    std::string bytes = WriteClassInfo(Sample());
    // The version is at offset 4, before the bytes that the checksum covers.
    SetU16(bytes, 4, 7);
    ClassInfo out;
    std::string error;
    ASSERT_FALSE(ReadClassInfo(Sealed(bytes), out, &error));
    EXPECT_NE(error.find("version 7 is newer"), std::string::npos) << error;
}

// Every prefix is cut somewhere, and every single changed bit of the body
// shows in the checksum: none is taken.
TEST(ClassInfoRead, RefusesEveryCutAndEveryFlippedBit) {
    const std::string good = WriteClassInfo(Sample());
    for (std::size_t len = 0; len < good.size(); ++len) {
        ClassInfo out = Sentinel();
        EXPECT_FALSE(ReadClassInfo(good.substr(0, len), out, nullptr)) << len;
        EXPECT_EQ(out, Sentinel()) << len;
    }
    // The 16 header bytes are flipped too; there the signature, version, flags, size or checksum
    // no longer fits. For the sample's 121 bytes that makes 968 flips.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
            ClassInfo out = Sentinel();
            EXPECT_FALSE(ReadClassInfo(bytes, out, nullptr)) << "byte " << at << " bit " << bit;
            EXPECT_EQ(out, Sentinel());
        }
    }
}

// A store written by a class this process has never heard of keeps its
// entries through a read, a save of another class and a write.
TEST(ClassInfoRead, KeepsClassKeysItDoesNotKnow) {
    ClassInfo theirs = Sample();
    // The foreign class key goes first, so the save has to find Korvid behind it.
    theirs.stores.insert(theirs.stores.begin(), {"FremdeKlasse", {{7, std::string("behalten")}, {8, ULONG{8}}}});
    ClassInfo info;
    ASSERT_TRUE(ReadClassInfo(WriteClassInfo(theirs), info, nullptr));
    ASSERT_TRUE(kv::wps::SaveLong(info, "Korvid", 1, 33));
    ClassInfo again;
    ASSERT_TRUE(ReadClassInfo(WriteClassInfo(info), again, nullptr));
    const ClassKeyStore* foreign = kv::wps::FindClassKey(again, "FremdeKlasse");
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(*foreign, theirs.stores[0]);
    ULONG value = 0;
    EXPECT_TRUE(kv::wps::RestoreLong(again, "Korvid", 1, value));
    EXPECT_EQ(value, 33u);
}

TEST(ClassInfoWrite, RefusesWhatCannotBeRead) {
    // Gives each case a fresh sample with one change, so a refusal has one cause.
    auto changed = [](auto change) {
        ClassInfo info = Sample();
        change(info);
        return info;
    };
    const struct {
        const char* name;
        ClassInfo info;
    } cases[] = {
        {"no class name", changed([](ClassInfo& i) { i.className.clear(); })},
        {"a class name of 256 bytes", changed([](ClassInfo& i) { i.className.assign(256, 'K'); })},
        {"a zero byte in the title", changed([](ClassInfo& i) { i.title.push_back('\0'); })},
        {"a zero byte in the object id", changed([](ClassInfo& i) { i.objectId.push_back('\0'); })},
        {"an empty class key", changed([](ClassInfo& i) { i.stores[1].classKey.clear(); })},
        {"a class key twice", changed([](ClassInfo& i) { i.stores[1].classKey = "Korvid"; })},
        {"a key twice", changed([](ClassInfo& i) { i.stores[0].entries[1].key = 1; })},
        {"a zero byte in a saved text",
         changed([](ClassInfo& i) { i.stores[0].entries[1].value = std::string("a\0b", 3); })},
        {"one byte over the limit", changed([](ClassInfo& i) {
             // Without its title the sample is 121 - 11 = 110 bytes, so the new title length is
             // the limit + 1 - 110. The argument is worked out before assign changes the title.
             i.title.assign(kMaxClassInfoBytes + 1 - kv::wps::ClassInfoSize(i) + i.title.size(), 't');
         })},
    };
    for (const auto& c : cases) {
        std::string error;
        // An empty string means failure; it cannot be mistaken for a store, which has at least a
        // header.
        EXPECT_EQ(WriteClassInfo(c.info, &error), "") << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(WriteClassInfo(c.info), "") << c.name << " (no error text asked)";
    }
}

// GoogleTest builds a new fixture for each test, so changes to info do not carry over.
class ClassInfoStore : public ::testing::Test {
protected:
    ClassInfo info = Sample();
};

TEST_F(ClassInfoStore, SaveReplacesEitherKindInPlace) {
    // Key 1 held a number and key 2 a text; the kinds are swapped, yet key 1 still comes first.
    ASSERT_TRUE(kv::wps::SaveString(info, "Korvid", 1, "jetzt Text"));
    ASSERT_TRUE(kv::wps::SaveLong(info, "Korvid", 2, 99));
    ASSERT_TRUE(kv::wps::SaveLong(info, "KorvidF", 3, 4));
    std::vector<ClassKeyStore> want = {
        {"Korvid", {{1, std::string("jetzt Text")}, {2, ULONG{99}}}},
        {"KorvidF", {{3, ULONG{4}}}},
    };
    EXPECT_EQ(info.stores, want);
}

TEST_F(ClassInfoStore, SaveAddsNewKeysAndClassKeysLast) {
    ASSERT_TRUE(kv::wps::SaveLong(info, "Korvid", 9, 1));
    ASSERT_TRUE(kv::wps::SaveString(info, "Neu", 1, ""));
    ASSERT_EQ(info.stores.size(), 3u);
    EXPECT_EQ(info.stores[0].entries.back(), (StoreEntry{9, ULONG{1}}));
    EXPECT_EQ(info.stores[2], (ClassKeyStore{"Neu", {{1, std::string()}}}));
    ClassInfo read;
    ASSERT_TRUE(ReadClassInfo(WriteClassInfo(info), read, nullptr));
    EXPECT_EQ(read, info);
}

TEST_F(ClassInfoStore, SaveRefusesWhatCannotBeStored) {
    const ClassInfo before = info;
    EXPECT_FALSE(kv::wps::SaveLong(info, "", 1, 1));
    EXPECT_FALSE(kv::wps::SaveLong(info, std::string(256, 'K'), 1, 1));
    // The length 7 is given because the literal would otherwise end at its zero byte.
    EXPECT_FALSE(kv::wps::SaveLong(info, std::string("Kor\0vid", 7), 1, 1));
    EXPECT_FALSE(kv::wps::SaveString(info, "Korvid", 2, std::string("a\0b", 3)));
    EXPECT_EQ(info, before);
    EXPECT_TRUE(kv::wps::SaveLong(info, std::string(255, 'K'), 1, 1));
}

TEST_F(ClassInfoStore, RestoreLong) {
    ULONG value = 0xCCCCCCCC;
    EXPECT_TRUE(kv::wps::RestoreLong(info, "Korvid", 1, value));
    EXPECT_EQ(value, 32u);
    EXPECT_TRUE(kv::wps::RestoreLong(info, "KorvidF", 3, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // The restores above have written to value, so the mark is set again; the failed ones below
    // must leave it.
    value = 0xCCCCCCCC;
    EXPECT_FALSE(kv::wps::RestoreLong(info, "Korvid", 2, value)) << "a text is under key 2";
    EXPECT_FALSE(kv::wps::RestoreLong(info, "Korvid", 3, value)) << "key 3 is KorvidF's";
    EXPECT_FALSE(kv::wps::RestoreLong(info, "korvid", 1, value)) << "class keys keep their case";
    EXPECT_FALSE(kv::wps::RestoreLong(info, "Unbekannt", 1, value));
    EXPECT_EQ(value, 0xCCCCCCCCu);
}

// The runtime's wpRestoreString: a length query, then a copy into buffers of
// the exact size, one byte less, nothing, and more than enough.
TEST_F(ClassInfoStore, RestoreStringBuffers) {
    ASSERT_TRUE(kv::wps::SaveString(info, "Korvid", 5, "Hallo"));
    ASSERT_TRUE(kv::wps::SaveString(info, "Korvid", 6, ""));
    ULONG size = 0xCCCCCCCC;
    // A null buffer asks for the length, 5 for "Hallo"; a copy reports 6, with the zero.
    ASSERT_TRUE(kv::wps::RestoreString(info, "Korvid", 5, nullptr, size));
    EXPECT_EQ(size, 5u) << "the length without the zero";

    // The size goes in as the room in the buffer and comes back as the bytes written, zero
    // included. With room for 5, "Hallo" becomes "Hall" and a zero, and the result is false. With
    // a missing key or a number under it, 0 comes back and the buffer is untouched.
    const struct {
        const char* name;
        ULONG key;
        ULONG bufferSize;
        bool result;
        ULONG sizeOut;
        std::string written;  // what the buffer holds from its start; the rest stays 0xCC
    } cases[] = {
        {"exact fit", 5, 6, true, 6, std::string("Hallo\0", 6)},
        {"more than enough", 5, 16, true, 6, std::string("Hallo\0", 6)},
        {"one too small: cut, zero-terminated", 5, 5, false, 5, std::string("Hall\0", 5)},
        {"room for the zero only", 5, 1, false, 1, std::string(1, '\0')},
        {"size 0: nothing", 5, 0, false, 0, ""},
        {"an empty text", 6, 1, true, 1, std::string(1, '\0')},
        {"an empty text, size 0", 6, 0, false, 0, ""},
        {"no such key", 7, 16, false, 0, ""},
        {"a number under the key", 1, 16, false, 0, ""},
    };
    for (const auto& c : cases) {
        // Larger than the biggest size passed, 16, so the bytes behind it can show a write past
        // the end.
        char buffer[24];
        std::memset(buffer, 0xCC, sizeof buffer);
        ULONG inOut = c.bufferSize;
        EXPECT_EQ(kv::wps::RestoreString(info, "Korvid", c.key, buffer, inOut), c.result) << c.name;
        EXPECT_EQ(inOut, c.sizeOut) << c.name;
        std::string want = c.written + std::string(sizeof buffer - c.written.size(), '\xCC');
        EXPECT_EQ(std::string(buffer, sizeof buffer), want) << c.name;
    }
    size = 0xCCCCCCCC;
    EXPECT_FALSE(kv::wps::RestoreString(info, "Korvid", 7, nullptr, size));
    EXPECT_EQ(size, 0u) << "a length query of a missing key";
}

TEST_F(ClassInfoStore, RemoveClassKey) {
    // The result is the number of entries removed: 2, and 0 when the class key is gone.
    EXPECT_EQ(kv::wps::RemoveClassKey(info, "Korvid"), 2u);
    EXPECT_EQ(kv::wps::RemoveClassKey(info, "Korvid"), 0u);
    EXPECT_EQ(kv::wps::FindClassKey(info, "Korvid"), nullptr);
    EXPECT_EQ(kv::wps::FindStoreValue(info, "Korvid", 1), nullptr);
    ASSERT_EQ(info.stores.size(), 1u);
    EXPECT_EQ(info.stores[0].classKey, "KorvidF");
    // Saved again after the removal, the class key is new and goes to the end.
    ASSERT_TRUE(kv::wps::SaveLong(info, "Korvid", 1, 1));
    EXPECT_EQ(info.stores.back(), (ClassKeyStore{"Korvid", {{1, ULONG{1}}}}));
}

TEST_F(ClassInfoStore, Enumerates) {
    std::vector<std::string> seen;
    for (const ClassKeyStore& store : info.stores)
        for (const StoreEntry& entry : store.entries) seen.push_back(store.classKey + "/" + std::to_string(entry.key));
    EXPECT_EQ(seen, (std::vector<std::string>{"Korvid/1", "Korvid/2", "KorvidF/3"}));
    const kv::wps::StoreValue* value = kv::wps::FindStoreValue(info, "Korvid", 2);
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(*value));
}

// A save that would take the store past the limit is refused and changes
// nothing; up to the limit every byte can be used, and such a store reads.
TEST_F(ClassInfoStore, SizeLimit) {
    const std::size_t room = kMaxClassInfoBytes - kv::wps::ClassInfoSize(info);
    // What a new text entry costs besides its characters: key, kind and length, 7 bytes.
    const std::size_t newEntry = 4 + 1 + 2;
    ClassInfo before = info;
    // 7 + (room - 7 + 1) is one byte more than there is room for.
    EXPECT_FALSE(kv::wps::SaveString(info, "Korvid", 10, std::string(room - newEntry + 1, 'x')));
    EXPECT_EQ(info, before);
    ASSERT_TRUE(kv::wps::SaveString(info, "Korvid", 10, std::string(room - newEntry, 'x')));
    EXPECT_EQ(kv::wps::ClassInfoSize(info), kMaxClassInfoBytes);
    std::string bytes = WriteClassInfo(info);
    EXPECT_EQ(bytes.size(), kMaxClassInfoBytes);
    ClassInfo read;
    EXPECT_TRUE(ReadClassInfo(bytes, read, nullptr));

    // The store is full from here on, so a single byte more is refused.
    before = info;
    EXPECT_FALSE(kv::wps::SaveLong(info, "Korvid", 11, 1)) << "a new entry";
    EXPECT_FALSE(kv::wps::SaveLong(info, "Neu", 1, 1)) << "a new class key";
    // The number takes 4 bytes, "xyz" 2 + 3 = 5: one byte too many.
    EXPECT_FALSE(kv::wps::SaveString(info, "Korvid", 1, "xyz")) << "a number replaced by a longer text";
    EXPECT_EQ(info, before);
    // The 14 bytes of length and text become 4, which frees 10.
    EXPECT_TRUE(kv::wps::SaveLong(info, "Korvid", 2, 1)) << "a text replaced by a number is shorter";
    EXPECT_TRUE(kv::wps::SaveString(info, "Korvid", 10, "kurz")) << "a shorter text in its place";
    // Needs 7 bytes for the class key and its count and 9 for the entry, 16 in all, so it fits
    // only after the shorter text above.
    EXPECT_TRUE(kv::wps::SaveLong(info, "Neu", 1, 1));
}
