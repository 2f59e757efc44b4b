// File-operation helper. "names DIR COUNT" makes COUNT temporary names in DIR and prints each on a
// line; "console UNQUOTE SIZE" prints "result:text" for every T_InputConsoleLine of its standard
// input until the end (the last line is "-1:").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qavkit.h"

int main(int argc, char** argv) {
    if (argc < 4) return 100;
    if (std::strcmp(argv[1], "names") == 0) {
        const int count = std::atoi(argv[3]);
        char name[300];
        for (int i = 0; i < count; ++i) {
            if (T_MakeTempFileName(name, sizeof name, argv[2]) == 0) return 1;
            std::printf("%s\n", name);
        }
        return 0;
    }
    if (std::strcmp(argv[1], "console") == 0) {
        const int size = std::atoi(argv[3]);
        std::vector<char> line(static_cast<size_t>(size) + 1);
        for (;;) {
            const int32_t r = T_InputConsoleLine(line.data(), size, std::atoi(argv[2]));
            std::printf("%d:%s\n", r, r < 0 ? "" : line.data());
            if (r < 0) return 0;
        }
    }
    return 100;
}
