// Child process for the program-start tests: writes its arguments and its
// environment to the host file named by KV_ECHO_TO, one per line:
//   argv[0]=...  argv[1]=...  env=NAME=value
#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
    const char* to = std::getenv("KV_ECHO_TO");
    if (!to) return 100;
    FILE* f = std::fopen(to, "w");
    if (!f) return 101;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "argv[%d]=%s\n", i, argv[i]);
    for (char** e = environ; *e; ++e) std::fprintf(f, "env=%s\n", *e);
    std::fclose(f);
    return argc;
}
