// tessik-export: the developer's front to the STEP writers.
//   tessik-export step SRC OUT [--schema S] [--roots ID,ID,...]
//   tessik-export merge OUT SRC...
// Prints the statistics as "name: value" lines, then the warnings.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "merge") == 0) {
        std::fprintf(stderr, "tessik-export: merge is not built yet\n");
        return 2;
    }
    std::fprintf(stderr, "usage: tessik-export step SRC OUT [--schema S] [--roots IDS]\n"
                         "       tessik-export merge OUT SRC...\n");
    return 2;
}
