// The rc program: its files, its exit status, and what a fault leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "kv/resource.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "rc/emit.h"

namespace fs = std::filesystem;

namespace {

// Runs the rc program on small scripts in a temporary directory and checks its exit status, its
// error text and the files it leaves. The RcTool tests share one way in: Rc starts the program
// with fixed output names below dir_, and Names lists what is there afterwards. The RcSource tests
// call the generators directly on values built in memory.
class RcTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to the literal.
        char pattern[] = "/tmp/kv-rc-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }
    kvtest::Result Rc(const std::string& script) {
        return kvtest::Run("rc", {"--platform-include", kvtest::SourceDir() + "/platform/include", "--depfile",
                                  Path("out.d"), "-o", Path("out.cpp"), Path(script)});
    }

    std::string dir_;
};

}  // namespace

TEST_F(RcTool, WritesTheSourceAndTheDepfile) {
    kvtest::WriteHostFile(Path("ids.h"), "#pragma once\n#define IDS_HELLO 7\n");
    kvtest::WriteHostFile(Path("t.rc"), "#include <os2.h>\n#include \"ids.h\"\nSTRINGTABLE BEGIN IDS_HELLO \"Grüß\" END\n");
    auto r = Rc("t.rc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string source = kvtest::ReadHostFile(Path("out.cpp"));
    // The 7 comes from IDS_HELLO in ids.h, so this also shows that the quoted include was read; 5
    // is RT_STRING.
    EXPECT_NE(source.find("{5, 7, kResource0, sizeof kResource0},  // string 7"), std::string::npos) << source;
    EXPECT_NE(source.find("kv::res::Register(&kTable);"), std::string::npos);
    EXPECT_NE(source.find("0x47, 0x72, 0x81, 0xe1,"), std::string::npos) << "Grüß in CP850: " << source;
    std::string dep = kvtest::ReadHostFile(Path("out.d"));
    EXPECT_EQ(dep.rfind(Path("out.cpp") + ":", 0), 0u) << dep;
    // A name counts when it fills a line: two spaces before it, then the continuation backslash
    // or, for the last one, the newline. A longer path that starts the same is not taken for it.
    auto listed = [&](const std::string& f) {
        return dep.find("  " + f + " \\\n") != std::string::npos || dep.find("  " + f + "\n") != std::string::npos;
    };
    for (const std::string& f : {Path("t.rc"), Path("ids.h"), kvtest::SourceDir() + "/platform/include/os2/pmwin.h"})
        EXPECT_TRUE(listed(f)) << f << " in " << dep;
    EXPECT_EQ(Names(), (std::set<std::string>{"ids.h", "t.rc", "out.cpp", "out.d"}));
}

TEST_F(RcTool, AFaultSaysFileAndLineAndLeavesTheOldOutput) {
    // Both outputs exist beforehand, so a run that truncated either one before finding the fault
    // would show.
    kvtest::WriteHostFile(Path("out.cpp"), "old source");
    kvtest::WriteHostFile(Path("out.d"), "old depfile");
    kvtest::WriteHostFile(Path("bad.rc"), "STRINGTABLE BEGIN 1 \"a\" END\n\nFOO 2\n");
    auto r = Rc("bad.rc");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Path("bad.rc") + "(3): unknown statement FOO\n");
    EXPECT_EQ(kvtest::ReadHostFile(Path("out.cpp")), "old source");
    EXPECT_EQ(kvtest::ReadHostFile(Path("out.d")), "old depfile");
    EXPECT_EQ(Names(), (std::set<std::string>{"bad.rc", "out.cpp", "out.d"}));
}

TEST_F(RcTool, AMissingScriptOrWrongArguments) {
    auto missing = Rc("nope.rc");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, Path("nope.rc") + ": cannot read " + Path("nope.rc") + "\n");
    EXPECT_FALSE(fs::exists(Path("out.cpp")));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"nothing", {}},
        {"no output", {Path("t.rc")}},
        {"no script", {"-o", Path("out.cpp")}},
        {"-o without its value", {Path("t.rc"), "-o"}},
        {"unknown option", {"--fast", "-o", Path("out.cpp"), Path("t.rc")}},
        {"two scripts", {"-o", Path("out.cpp"), Path("a.rc"), Path("b.rc")}},
    };
    // No t.rc, a.rc or b.rc exists here, so status 2 instead of 1 shows that the arguments are
    // judged before a script is read.
    for (const auto& c : cases) {
        auto r = kvtest::Run("rc", c.args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err.rfind("usage: rc ", 0), 0u) << c.name << ": " << r.err;
    }
    // t.rc is missing too, so this message shows that the headers are looked for first.
    auto noHeaders = kvtest::Run("rc", {"--platform-include", dir_, "-o", Path("out.cpp"), Path("t.rc")});
    EXPECT_EQ(noHeaders.status, 1);
    EXPECT_EQ(noHeaders.err, "rc: no platform headers in " + dir_ + "\n");
}

TEST(RcSource, TableEntriesAndRegistration) {
    kv::rc::Script script;
    kv::rc::Resource dialog;
    dialog.type = RT_DIALOG;
    dialog.id = 100;
    dialog.dialog.frame.className = "#1";
    kv::rc::Resource text;
    text.type = RT_STRING;
    text.id = 7;
    text.text = "x";
    script.resources = {dialog, text};
    std::string source = kv::rc::GeneratedSource(script, "/some/where/login.rc");
    EXPECT_NE(source.find("// The resources of login.rc,"), std::string::npos);
    // The number in kResourceN is the position in script.resources, not the id: dialog 100 gets 0
    // and string 7 gets 1.
    EXPECT_NE(source.find("{4, 100, kResource0, sizeof kResource0},  // dialog 100\n"
                          "    {5, 7, kResource1, sizeof kResource1},  // string 7\n"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("const unsigned char kResource1[] = {\n    0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x78, 0x00,\n};"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("~Registration() { kv::res::Unregister(&kTable); }"), std::string::npos);

    // The newline in the name would end the // comment and leave x.rc standing as code, so it has
    // to come out as a question mark.
    std::string empty = kv::rc::GeneratedSource(kv::rc::Script{}, "dir/e\nx.rc");
    // A C++ array cannot have zero elements, so a script without resources gets a null pointer and
    // the count 0.
    EXPECT_NE(empty.find("const kv::res::Table kTable = {nullptr, 0};"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("kEntries"), std::string::npos);
    EXPECT_NE(empty.find("// The resources of e?x.rc,"), std::string::npos) << "no line break into the code";
}

// In a makefile a bare space separates names, # starts a comment and $ begins a variable, so they
// are written as backslash space, backslash # and $$.
TEST(RcSource, DepfileEscapesWhatMakeSyntaxWouldSplit) {
    EXPECT_EQ(kv::rc::Depfile("o u.cpp", {"/a b/x.rc", "/c#d.h", "/e$f.h"}),
              "o\\ u.cpp: \\\n  /a\\ b/x.rc \\\n  /c\\#d.h \\\n  /e$$f.h\n");
}
