// AVELIN.EXE, the login program: started by the machine as its protected
// shell, with the graphical shell as its one argument.
#include "Avelin.h"

int main(int argc, char** argv) { return AvelinRun(argc, argv); }
