// eatool: looks at and sets the extended attributes of a path of the machine.
//   eatool list PATH              names, types and sizes of the path's EAs
//   eatool dump PATH NAME         one EA, value by value: type, text, hex
//   eatool set PATH NAME TEXT     writes TEXT as an EAT_ASCII value (as EAWriteASCII)
//   eatool delete PATH NAME       removes the EA
// PATH is an OS/2 path ("C:\KORVID\Benutzer\anna") of the machine named by
// OS2_DRIVES, else of the machine that runs; arguments are UTF-8 and become
// code page 850, what is shown is UTF-8 again. Exit status 0, 1 on an error,
// 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EA.h"
#include "EaDump.h"
#include "kv/cp850.h"
#include "kv/eastore.h"
#include "kv/machine.h"

namespace {

constexpr const char* kUsage =
    "usage: eatool list PATH\n"
    "       eatool dump PATH NAME\n"
    "       eatool set PATH NAME TEXT\n"
    "       eatool delete PATH NAME\n"
    "PATH is an OS/2 path of the machine (OS2_DRIVES, else the running one), NAME an EA name such as .LONGNAME.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

const char* Reason(APIRET rc) {
    switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_PATH_NOT_FOUND: return "path not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_DRIVE: return "no such drive on this machine";
    case ERROR_INVALID_NAME: return "not a valid name";
    case ERROR_FILENAME_EXCED_RANGE: return "path too long";
    case ERROR_INVALID_EA_NAME: return "not a valid EA name";
    case ERROR_EA_LIST_TOO_LONG: return "the path's EAs would outgrow 64 KB";
    case ERROR_BUFFER_OVERFLOW: return "answer too large";
    case ERROR_CALL_NOT_IMPLEMENTED: return "not available on this platform";
    case ERROR_EA_FILE_CORRUPT: return "the drive's EA store is damaged";
    case ERROR_DISK_FULL: return "the disk is full";
    default: return "failed";
    }
}

int Fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "eatool: %s: %s\n", kv::Cp850ToUtf8(what).c_str(), why.c_str());
    return 1;
}

// The drive a path given to the tool names.
char DriveOf(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return kv::machine::BootDrive();
}

int Fail(const std::string& what, APIRET rc) {
    std::string why = std::string(Reason(rc)) + " (error " + std::to_string(rc) + ")";
    if (std::string problem = kv::ea::StoreProblem(DriveOf(what)); !problem.empty()) why += ": " + problem;
    return Fail(what, why);
}

bool ToCp850(const char* pszUtf8, std::string& out) {
    return kv::Utf8ToCp850(pszUtf8, out);
}

// The stored value of one EA (type word first); empty when it is absent.
APIRET QueryValue(const std::string& path, const std::string& name, std::string& value) {
    value.clear();
    FILESTATUS4 fs4{};
    if (APIRET rc = DosQueryPathInfo(path.c_str(), FIL_QUERYEASIZE, &fs4, sizeof(fs4)); rc != NO_ERROR) return rc;
    PGEA2LIST pGEAl = CreateGEAList(name.c_str());
    if (pGEAl == nullptr) return ERROR_INVALID_EA_NAME;
    PEAOP2 pEAOP = CreateEAOPRd(fs4.cbList, pGEAl);
    APIRET rc = DosQueryPathInfo(path.c_str(), FIL_QUERYEASFROMLIST, pEAOP, sizeof(EAOP2));
    const BYTE* pbValue = nullptr;
    USHORT cbValue = 0;
    if (rc == NO_ERROR && !EAParseReply(reinterpret_cast<const BYTE*>(pEAOP->fpFEA2List), fs4.cbList, &pbValue, &cbValue))
        rc = ERROR_EA_FILE_CORRUPT;
    if (rc == NO_ERROR) value.assign(reinterpret_cast<const char*>(pbValue), cbValue);
    std::free(pEAOP);
    std::free(pGEAl);
    return rc;
}

// Writes the value bytes of one EA as they are; empty removes it.
APIRET SetValue(const std::string& path, const std::string& name, const std::string& value) {
    PFEA2LIST pFEAl = CreateFEAList(name.c_str(), value.data(), static_cast<USHORT>(value.size()));
    if (pFEAl == nullptr) return ERROR_INVALID_EA_NAME;
    PEAOP2 pEAOP = CreateEAOPWr(pFEAl);
    APIRET rc = DosSetPathInfo(path.c_str(), FIL_QUERYEASIZE, pEAOP, sizeof(EAOP2), DSPI_WRTTHRU);
    std::free(pEAOP);
    std::free(pFEAl);
    return rc;
}

APIRET ListNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::vector<BYTE> ab(MAX_EA_SET_SIZE + 1024);
    ULONG ulCount = ULONG(-1);
    APIRET rc = DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>(path.c_str()), 1, ab.data(), ULONG(ab.size()),
                                 &ulCount, ENUMEA_LEVEL_NO_VALUE);
    if (rc != NO_ERROR) return rc;
    std::size_t at = 0;
    for (ULONG i = 0; i < ulCount && at + sizeof(DENA2) <= ab.size(); ++i) {
        const DENA2* pDena = reinterpret_cast<const DENA2*>(ab.data() + at);
        names.emplace_back(pDena->szName, pDena->cbName);
        if (pDena->oNextEntryOffset == 0) break;
        at += pDena->oNextEntryOffset;
    }
    return NO_ERROR;
}

int List(const std::string& path) {
    std::vector<std::string> names;
    if (APIRET rc = ListNames(path, names); rc != NO_ERROR) return Fail(path, rc);
    for (const std::string& name : names) {
        std::string value;
        if (APIRET rc = QueryValue(path, name, value); rc != NO_ERROR) return Fail(path + " " + name, rc);
        std::printf("%-32s %s\n", kv::Cp850ToUtf8(name).c_str(), eatool::Summary(value).c_str());
    }
    return 0;
}

int Dump(const std::string& path, const std::string& name) {
    std::string value;
    if (APIRET rc = QueryValue(path, name, value); rc != NO_ERROR) return Fail(path, rc);
    if (value.empty()) return Fail(path, "no EA named " + kv::Cp850ToUtf8(name));
    std::string text;
    bool fOk = eatool::Describe(value, text);
    std::fputs(text.c_str(), stdout);
    return fOk ? 0 : Fail(path + " " + name, "the stored layout is broken");
}

// The value an EAWriteASCII of the text stores, written directly so that
// the platform's reason for a refusal can be named.
int Set(const std::string& path, const std::string& name, const std::string& text) {
    constexpr std::size_t kMaxText = 0xFFFF - 4;
    if (text.size() > kMaxText) return Fail(path + " " + name, "text longer than one EA can hold (65531 bytes)");
    if (name.size() > 255) return Fail(name.substr(0, 32) + "...", "EA name longer than 255 characters");
    std::string value{char(EAT_ASCII & 0xFF), char(EAT_ASCII >> 8), char(text.size() & 0xFF), char(text.size() >> 8)};
    value += text;
    if (APIRET rc = SetValue(path, name, value); rc != NO_ERROR) return Fail(path + " " + name, rc);
    return 0;
}

int Delete(const std::string& path, const std::string& name) {
    std::string value;
    if (APIRET rc = QueryValue(path, name, value); rc != NO_ERROR) return Fail(path, rc);
    if (value.empty()) return Fail(path, "no EA named " + kv::Cp850ToUtf8(name));
    if (APIRET rc = SetValue(path, name, ""); rc != NO_ERROR) return Fail(path + " " + name, rc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string command = argv[1];
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        std::string cp850;
        if (!ToCp850(argv[i], cp850)) {
            std::fprintf(stderr, "eatool: \"%s\": not a text of code page 850\n", argv[i]);
            return 1;
        }
        args.push_back(cp850);
    }
    bool known = (command == "list" && args.size() == 1) || (command == "dump" && args.size() == 2) ||
                 (command == "set" && args.size() == 3) || (command == "delete" && args.size() == 2);
    if (!known) return Usage();
    if (std::string why; kv::machine::UseRunning(why) != NO_ERROR) {
        std::fprintf(stderr, "eatool: %s\n", why.c_str());
        return 1;
    }
    if (command == "list" && args.size() == 1) return List(args[0]);
    if (command == "dump" && args.size() == 2) return Dump(args[0], args[1]);
    if (command == "set" && args.size() == 3) return Set(args[0], args[1], args[2]);
    if (command == "delete" && args.size() == 2) return Delete(args[0], args[1]);
    return Usage();
}
