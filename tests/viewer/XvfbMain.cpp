// main() of the tests that need a real display: a private Xvfb for the whole run (not while
// gtest only lists the tests), the QApplication on it, and captured message boxes.
#include "tests/TestSupport.h"
#include "tests/viewer/XvfbServer.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    std::unique_ptr<plix::test::XvfbServer> server;
    if (listing) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        server = std::make_unique<plix::test::XvfbServer>();
        if (server->Display().empty()) {
            std::fprintf(stderr, "%s\n", server->Error().c_str());
            return 1;
        }
        setenv("DISPLAY", server->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        plix::test::InstallMessageCapture();
        result = RUN_ALL_TESTS();
    }
    return result; // the server stops here, after the application let go of the display
}
