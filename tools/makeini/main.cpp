// makeini: builds a profile from an INI resource file.
//   makeini <profile> <resource file>
// Both are OS/2 paths of the machine. All entries land in one write; on any
// error nothing is written and the exit status is 1 (2 for a wrong call).
#include <cstdio>
#include <string>

#include "RcParse.h"
#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/profile.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: makeini <profile> <resource file>   (OS/2 paths of the machine)\n");
    return 2;
}

// A resource file comes from outside; anything this large is not one.
constexpr std::size_t kMaxResourceBytes = 16u << 20;

// Through the platform's file calls, so that a path stays on its drive and
// a FIFO or device is refused rather than waited on.
bool ReadResource(const std::string& os2Path, std::string& bytes, bool& tooLarge) {
    HFILE hf = 0;
    ULONG ulAction = 0;
    if (DosOpen(os2Path.c_str(), &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr) != NO_ERROR)
        return false;
    bytes.clear();
    char chunk[65536];
    ULONG cbRead = 0;
    APIRET rc;
    while ((rc = DosRead(hf, chunk, sizeof chunk, &cbRead)) == NO_ERROR && cbRead > 0) {
        bytes.append(chunk, cbRead);
        if (bytes.size() > kMaxResourceBytes) {
            tooLarge = true;
            break;
        }
    }
    DosClose(hf);
    return rc == NO_ERROR && !tooLarge;
}

// Applies the entries in file order: a REPLACEMODE entry replaces a value
// that is there, any other entry leaves an existing value alone.
void Apply(const makeini::ResourceFile& rc, kv::profile::Profile& profile) {
    for (const makeini::Entry& e : rc.entries) {
        std::string value = e.value;
        value.push_back('\0');
        if (e.replace || !profile.Find(e.app, e.key)) profile.Set(e.app, e.key, value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    if (std::string why; kv::machine::UseRunning(why) != NO_ERROR) {
        std::fprintf(stderr, "makeini: %s\n", why.c_str());
        return 1;
    }
    std::string profilePath = argv[1];
    std::string resourcePath = argv[2];
    std::string shownProfile = kv::Cp850ToUtf8(profilePath);
    std::string shownResource = kv::Cp850ToUtf8(resourcePath);

    std::string bytes;
    bool tooLarge = false;
    if (!ReadResource(resourcePath, bytes, tooLarge)) {
        std::fprintf(stderr, "makeini: %s: %s\n", shownResource.c_str(),
                     tooLarge ? "resource file larger than 16 MiB" : "cannot read the resource file");
        return 1;
    }
    makeini::ResourceFile rc;
    makeini::ParseError error;
    if (!makeini::Parse(bytes, rc, error)) {
        std::fprintf(stderr, "makeini: %s(%zu): %s\n", shownResource.c_str(), error.line, error.text.c_str());
        return 1;
    }
    kv::path::Resolved target;
    if (APIRET rc2 = kv::path::Resolve(profilePath, target); rc2 != NO_ERROR) {
        std::fprintf(stderr, "makeini: %s: bad profile path (error %u)\n", shownProfile.c_str(), rc2);
        return 1;
    }
    std::string why;
    APIRET rcWrite = kv::profile::UpdateFile(target.host, [&](kv::profile::Profile& p) {
        Apply(rc, p);
        return true;
    }, &why);
    if (rcWrite != NO_ERROR) {
        std::fprintf(stderr, "makeini: %s: profile not written (error %u%s%s)\n", shownProfile.c_str(), rcWrite,
                     why.empty() ? "" : ": ", why.c_str());
        return 1;
    }
    return 0;
}
