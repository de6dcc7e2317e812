// Test helper: prf_writer <profile> <prefix> <count>
// Writes the keys <prefix>0 .. <prefix>count-1 of application "Test" (each
// value the key name) into the profile, one write call each.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os2.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HINI hini = PrfOpenProfile(0, argv[1]);
    if (hini == NULLHANDLE) return 3;
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        std::string key = std::string(argv[2]) + std::to_string(i);
        if (!PrfWriteProfileString(hini, "Test", key.c_str(), key.c_str())) return 4;
    }
    return PrfCloseProfile(hini) ? 0 : 5;
}
