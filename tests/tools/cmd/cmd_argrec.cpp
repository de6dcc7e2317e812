// Stands in for a program that a command file starts (VIEW and the like):
// appends its arguments to the host file named by KV_ARGREC_TO, a line
// "argv[i]=..." each and "--" after the last, and ends with the number of
// its arguments (argv[0] not counted) as exit code.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* to = std::getenv("KV_ARGREC_TO");
    if (!to) return 100;
    FILE* f = std::fopen(to, "a");
    if (!f) return 101;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "argv[%d]=%s\n", i, argv[i]);
    std::fputs("--\n", f);
    std::fclose(f);
    return argc - 1;
}
