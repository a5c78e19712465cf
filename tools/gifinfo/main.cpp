// gifinfo: reads a GIF file with TGIFImage and prints, per frame, position, size, interval,
// disposal, transparent index, the corrupted flag and a hash of the decoded indices.
//   gifinfo FILE
//   gifinfo --dump DIR FILE      plain dump (meta.txt, frame_NNN.idx, frame_NNN.mask)
//   gifinfo --bmp DIR FILE       every decoded frame as DIR/frame_NNN.bmp
//   gifinfo --rewrite OUT FILE   reads FILE and writes it again as OUT
#include "core/Exception.h"
#include "core/FileStream.h"
#include "gif/GifImage.h"
#include "tools/gifinfo/GifDump.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int Usage() {
    std::cerr << "usage: gifinfo [--dump DIR | --bmp DIR | --rewrite OUT] FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string option;
    std::string target;
    std::string file;
    if (argc == 2) {
        file = argv[1];
    } else if (argc == 4) {
        option = argv[1];
        target = argv[2];
        file = argv[3];
        if (option != "--dump" && option != "--bmp" && option != "--rewrite") {
            return Usage();
        }
    } else {
        return Usage();
    }

    const gifinfo::ImageDump dump = gifinfo::ReadWithGifImage(file);
    if (option == "--dump") {
        gifinfo::WriteDump(dump, target);
        return 0;
    }
    gifinfo::PrintSummary(dump, std::cout);
    if (option.empty()) {
        return dump.ok ? 0 : 1;
    }
    try {
        TGIFImage image;
        image.LoadFromFile(file);
        if (option == "--bmp") {
            std::filesystem::create_directories(target);
            for (int i = 0; i < image.GetCount(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "frame_%03d.bmp", i);
                image.GetFrame(i).SaveToBitmapStream()->SaveToFile(
                    (std::filesystem::path(target) / name).string());
            }
        } else {
            image.SaveToFile(target);
        }
    } catch (const core::Exception& error) {
        std::cerr << "gifinfo: " << error.Message() << '\n';
        return 1;
    }
    return 0;
}
