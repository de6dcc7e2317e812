// A graphical shell for the login tests: appends its arguments and its
// environment to the host file KV_SHELL_LOG ("arg=..." and "env=..." lines,
// then "end") and ends.
#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
    const char* log = std::getenv("KV_SHELL_LOG");
    if (!log) return 100;
    FILE* f = std::fopen(log, "a");
    if (!f) return 101;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
    for (char** e = environ; *e; ++e) std::fprintf(f, "env=%s\n", *e);
    std::fprintf(f, "end\n");
    std::fclose(f);
    return 0;
}
