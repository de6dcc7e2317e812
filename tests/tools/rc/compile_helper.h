// Compiles a script given as text, as /src/test.rc, for the tests of rc.
#pragma once

#include <map>
#include <string>

#include "kvtest/machine.h"
#include "rc/compiler.h"

namespace rctest {

inline std::string PlatformDir() { return kvtest::SourceDir() + "/platform/include"; }

// Files from a table; the platform's headers from the source tree.
class Files : public kv::rc::FileSource {
public:
    explicit Files(const std::map<std::string, std::string>& files) {
        for (const auto& [path, text] : files) memory_.Add(path, text);
    }
    bool Read(const std::string& path, std::string& text) override {
        if (memory_.Read(path, text)) return true;
        return path.rfind(PlatformDir() + "/", 0) == 0 && host_.Read(path, text);
    }

private:
    kv::rc::MemoryFiles memory_;
    kv::rc::HostFiles host_;
};

struct Compiled {
    bool ok = false;
    kv::rc::Script script;
    kv::rc::Diagnostic error;
};

inline const std::string kScript = "/src/test.rc";

// With the platform's headers scanned unless `platform` is false; /inc is
// the one -I folder.
inline Compiled Compile(const std::string& text, std::map<std::string, std::string> files = {}, bool platform = true) {
    files[kScript] = text;
    Files source(files);
    kv::rc::Options options;
    options.includeDirs = {"/inc"};
    if (platform) {
        options.platformDir = PlatformDir();
        options.platformHeaders = kv::rc::PlatformHeadersIn(options.platformDir);
    }
    Compiled c;
    c.ok = kv::rc::Compile(kScript, options, source, c.script, c.error);
    return c;
}

inline const kv::rc::Resource* Find(const kv::rc::Script& script, std::uint16_t type, std::uint16_t id) {
    for (const auto& r : script.resources) {
        if (r.type == type && r.id == id) return &r;
    }
    return nullptr;
}

}  // namespace rctest
