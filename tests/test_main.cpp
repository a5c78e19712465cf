// Shared main() of every test binary: an offscreen QApplication (so widgets can be made
// without a display, also when gtest lists the tests at build time) and a message sink
// so that no modal box ever appears.
#include "core/Application.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    plix::test::InstallMessageCapture();
    return RUN_ALL_TESTS();
}
