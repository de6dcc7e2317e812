// Stands in for a workplace program, or for any program the workplace runs:
// writes its arguments and the profiles it was given to the host file (or
// pipe) named by KV_PROBE_TO, one per line, then ends with the exit status
// KV_PROBE_EXIT, or by the signal SIGTERM when that is "signal".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* to = std::getenv("KV_PROBE_TO")) {
        if (FILE* f = std::fopen(to, "w")) {
            for (int i = 0; i < argc; ++i) std::fprintf(f, "argv[%d]=%s\n", i, argv[i]);
            const char* user = std::getenv("USER_INI");
            std::fprintf(f, "USER_INI=%s\n", user ? user : "");
            std::fclose(f);
        }
    }
    const char* exit = std::getenv("KV_PROBE_EXIT");
    if (exit && std::strcmp(exit, "signal") == 0) std::raise(SIGTERM);
    return exit ? std::atoi(exit) : 0;
}
