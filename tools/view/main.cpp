// VIEW.EXE, the document viewer (Viewer.h):
//
//   VIEW <document> [topic]
//
// Exit code 0 when the window was closed, 1 when the document could not be
// shown.
#include <string>
#include <vector>

#include "Viewer.h"
#include "kv/console.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);  // CP850, as the machine passes them
    int result = view::Run(args);
    kv::console::Shutdown();
    return result;
}
