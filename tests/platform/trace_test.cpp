/*
 * Checks the trace file: that it does not reveal typed characters, that its mode ends as 0600, and
 * that files of another user and links are left unwritten. TraceTo sets the two environment
 * variables and then calls Reload, which makes the trace code take them up; TearDown removes them
 * the same way, so no setting reaches the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kv/console.h"
#include "kv/trace.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace con = kv::console;

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { TraceTo("all", m.Host('C', "trace.log")); }
    void TearDown() override {
        unsetenv("OS2_TRACE");
        unsetenv("OS2_TRACE_TO");
        kv::trace::Reload();
    }
    void TraceTo(const char* channels, const std::string& file) {
        setenv("OS2_TRACE", channels, 1);
        setenv("OS2_TRACE_TO", file.c_str(), 1);
        kv::trace::Reload();
    }
    // The trace of typing `text` and Enter, without the process ids.
    std::string TraceOfTyping(const std::string& text) {
        std::string file = m.Host('C', "typed-" + text + ".log");
        TraceTo("all", file);
        con::UseHeadless();
        // The scan code is the same for all keys, so the character is the one thing that differs
        // between two texts of equal length.
        for (char c : text + "\r") { KBDKEYINFO key{}; key.chChar = static_cast<UCHAR>(c); key.chScan = 0x10; con::FeedKey(key); }
        KBDKEYINFO k{};
        // One read more than the text has characters, for the Enter: 7 reads for "geheim".
        for (std::size_t i = 0; i <= text.size(); ++i) KbdCharIn(&k, IO_WAIT, 0);
        kv::trace::Reload();
        return kvtest::ReadHostFile(file);
    }
    kvtest::TempMachine m;
};

TEST_F(TraceTest, TypedKeysLeaveNoTraceOfWhatWasTyped) {
    std::string secret = TraceOfTyping("geheim");
    std::string other = TraceOfTyping("abcdef");
    EXPECT_NE(secret.find("KbdCharIn: character key"), std::string::npos) << secret;
    EXPECT_EQ(secret, other) << "the trace differs with what was typed";
}

TEST_F(TraceTest, TraceFileIsOwnerOnly) {
    std::string fresh = m.Host('C', "fresh.log");
    // With this mask a file created with mode 0666 would get 0644, so 0600 has to come from the
    // trace code itself.
    umask(022);
    TraceTo("all", fresh);
    KV_TRACE(Sys, "a line");
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file with mode 0644 is tightened to 0600 and still gets the line.
    std::string loose = m.Host('C', "loose.log");
    kvtest::WriteHostFile(loose, "");
    chmod(loose.c_str(), 0644);
    TraceTo("all", loose);
    KV_TRACE(Sys, "a line");
    ASSERT_EQ(stat(loose.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(kvtest::ReadHostFile(loose).find("a line"), std::string::npos);
}

TEST_F(TraceTest, TraceFileOfAnotherHostUserOrALinkIsNotWritten) {
    std::string foreign = m.Host('C', "foreign.log");
    kvtest::WriteHostFile(foreign, "");
    chmod(foreign.c_str(), 0600);
    if (kvtest::CanMakeFilesOfAnotherUser()) {
        ASSERT_EQ(chown(foreign.c_str(), kvtest::kAnotherUser, kvtest::kAnotherUser), 0);
        TraceTo("all", foreign);
        KV_TRACE(Sys, "a line");
        EXPECT_EQ(kvtest::ReadHostFile(foreign), "");
    }
    std::string target = m.Host('C', "target.log");
    kvtest::WriteHostFile(target, "");
    std::string link = m.Host('C', "link.log");
    // The target is an ordinary file of this user, so the link alone is the reason for the
    // refusal.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    TraceTo("all", link);
    KV_TRACE(Sys, "a line");
    EXPECT_EQ(kvtest::ReadHostFile(target), "");
}

}  // namespace
