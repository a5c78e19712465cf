// giflib_dump DIR FILE: the giflib reading of FILE in the gifinfo --dump format.
#include "tests/gif/GiflibDump.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: giflib_dump DIR FILE\n";
        return 2;
    }
    gifinfo::WriteDump(plix::test::DumpWithGiflib(std::filesystem::path(argv[2])), argv[1]);
    return 0;
}
