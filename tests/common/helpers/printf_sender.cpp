// Sends its arguments through the trace channel, one pmprintf each, and
// prints each call's result on standard output.
//   printf_sender TEXT...
#include <cstdio>

#include "Printf.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%d\n", pmprintf("%s", argv[i]));
    return 0;
}
