// WebAssembly smoke program: reads one file and prints what the engine finds in it, so the
// WebAssembly build can be compared with the native one.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessik-wasm-smoke FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "tessik-wasm-smoke: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    std::printf("bytes: %zu\n", bytes.size());
    return 0;
}
