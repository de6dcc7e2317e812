// The thread's and the process's information blocks (DosGetInfoBlocks).
//
// The process block is made once: its command line and environment block
// are copies taken then, in the platform's form, and right after the
// environment block's final zero comes the program's full OS/2 path. That
// path is the OS/2 name of the host executable the process runs
// (/proc/self/exe): the same whether DosExecPgm started the program or the
// host did, and empty (a single zero) when the executable lies on none of
// the machine's drives. Each thread gets its own thread block on its first
// call; a block lives as long as its thread or process.
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/thread.h"
#include "kv/trace.h"
#include "os2/dosinfo.h"
#include "os2/errors.h"

extern char** environ;

namespace kv::info {
namespace {

struct ProcessBlock {
    PIB pib{};
    std::vector<char> command;      // "program\0arguments\0\0"
    std::vector<char> environment;  // "NAME=value\0...\0\0" + OS/2 path + "\0"
};

struct ThreadBlock {
    TIB tib{};
    TIB2 tib2{};
};

std::string HostExecutable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A drive's folder may be named through a link, the executable's path never is.
bool FromHostThroughLinks(const std::string& host, std::string& os2) {
    for (char d = 'A'; d <= 'Z'; ++d) {
        std::optional<std::string> root = kv::machine::DriveRoot(d);
        if (!root) continue;
        char* real = realpath(root->c_str(), nullptr);
        if (!real) continue;
        std::string realRoot = real;
        std::free(real);
        if (realRoot == *root || host.compare(0, realRoot.size(), realRoot) != 0) continue;
        if (host.size() > realRoot.size() && host[realRoot.size()] != '/') continue;
        if (kv::path::FromHost(*root + host.substr(realRoot.size()), os2)) return true;
    }
    return false;
}

std::string ProgramPath() {
    std::string host = HostExecutable();
    std::string os2;
    if (host.empty()) return os2;
    if (kv::path::FromHost(host, os2) || FromHostThroughLinks(host, os2)) return os2;
    KV_TRACE(Sys, "DosGetInfoBlocks: %s is on no drive of the machine, no program path", host.c_str());
    return {};
}

// An argument as kv::exec::SplitArguments reads it back.
std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

std::vector<char> CommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    std::string program = args.empty() ? std::string() : args.front();
    std::string rest;
    for (std::size_t i = 1; i < args.size(); ++i) rest += (i > 1 ? " " : "") + Quoted(args[i]);
    std::vector<char> block(program.begin(), program.end());
    block.push_back('\0');
    block.insert(block.end(), rest.begin(), rest.end());
    block.push_back('\0');
    block.push_back('\0');
    return block;
}

std::vector<char> EnvironmentBlock(const std::string& programPath) {
    std::vector<char> block;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry = *e;
        if (entry.empty()) continue;  // an empty entry would end the block early
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back('\0');
    }
    if (block.empty()) block.push_back('\0');  // an empty block is "\0\0" too
    block.push_back('\0');
    block.insert(block.end(), programPath.begin(), programPath.end());
    block.push_back('\0');
    return block;
}

ProcessBlock& Process() {
    static ProcessBlock* block = nullptr;  // never destroyed: threads may ask during exit
    static std::once_flag once;
    std::call_once(once, [] {
        auto* b = new ProcessBlock;
        std::string path = ProgramPath();
        b->command = CommandLine();
        b->environment = EnvironmentBlock(path);
        b->pib.pib_ulpid = static_cast<ULONG>(getpid());
        b->pib.pib_ulppid = static_cast<ULONG>(getppid());
        b->pib.pib_hmte = NULLHANDLE;
        b->pib.pib_pchcmd = b->command.data();
        b->pib.pib_pchenv = b->environment.data();
        b->pib.pib_flstatus = 0;
        b->pib.pib_ultype = PT_WINDOWABLEVIO;
        KV_TRACE(Sys, "DosGetInfoBlocks: process %u, program %s", b->pib.pib_ulpid, path.c_str());
        block = b;
    });
    return *block;
}

void FillStack(TIB& tib) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        tib.tib_pstack = low;
        tib.tib_pstacklimit = static_cast<char*>(low) + size;
    }
    pthread_attr_destroy(&attr);
}

ThreadBlock& Thread() {
    thread_local ThreadBlock block;
    thread_local bool made = false;
    if (!made) {
        TID tid = kv::thread::CurrentTid();
        block.tib2.tib2_ultid = tid;
        block.tib2.tib2_ulpri = 0x0200;  // regular class, level 0
        block.tib2.tib2_version = 20;
        block.tib.tib_ptib2 = &block.tib2;
        block.tib.tib_version = 20;
        block.tib.tib_ordinal = tid;
        FillStack(block.tib);
        made = true;
    }
    return block;
}

}  // namespace
}  // namespace kv::info

extern "C" {

APIRET APIENTRY DosGetInfoBlocks(PTIB* pptib, PPIB* pppib) {
    KV_TRACE(Sys, "DosGetInfoBlocks(%p, %p)", static_cast<void*>(pptib), static_cast<void*>(pppib));
    if (APIRET rc; kv::fault::Hit("DosGetInfoBlocks", "", rc)) return rc;
    if (pptib) *pptib = &kv::info::Thread().tib;
    if (pppib) *pppib = &kv::info::Process().pib;
    return NO_ERROR;
}

}  // extern "C"
