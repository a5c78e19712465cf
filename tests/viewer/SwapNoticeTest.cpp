// The viewer names the swap directory in its About box and warns in the status bar when a
// picture it opens may need more room there than is free.

#include "tests/viewer/ViewerFixture.h"

#include "imaging/storage/SwapSpace.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>

TEST(ViewerSwap, AboutNamesTheSwapDirectory) {
    viewer::ViewerWindow window;
    // Drains any messages left from building the window, so the count below holds only what the
    // About action reports.
    plix::test::TakeMessages();
    auto* about = window.findChild<QAction*>(QStringLiteral("actionAbout"));
    ASSERT_NE(about, nullptr);
    about->trigger();
    const std::vector<std::string> messages = plix::test::TakeMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find("swap directory " + swap_space::Directory()), std::string::npos)
        << messages[0];
}

TEST(ViewerSwap, OpeningWarnsWhenTheSwapDirectoryIsShort) {
    plix::test::TempDir dir;
    const std::filesystem::path small = dir / "small";
    std::filesystem::create_directory(small);
    // Mounting a file system needs privileges the test may not have; without the 1 MB tmpfs there
    // is no short swap directory to test against, so the test skips.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    // The raw pixels alone take 1000 × 800 × 3 = 2,400,000 bytes, well beyond the 1 MB the mount
    // holds.
    QImage picture(1000, 800, QImage::Format_RGB888);
    picture.fill(QColor(10, 20, 30));
    const QString path = viewer_test::Save(dir, "p.png", picture);
    viewer::ViewerWindow window;
    window.setProgressShown(false);
    auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
    ASSERT_NE(status, nullptr);

    ::setenv("QUORDA_SWAP_DIR", small.c_str(), 1);
    // The same window opens the same file twice, each time right after QUORDA_SWAP_DIR is changed,
    // and the status is read before the next change, so each text belongs to one swap directory.
    const bool openedShort = window.openFile(path);
    const QString shortText = status->text();
    ::setenv("QUORDA_SWAP_DIR", dir.path().c_str(), 1);
    const bool openedRoomy = window.openFile(path);
    const QString roomyText = status->text();
    ::unsetenv("QUORDA_SWAP_DIR");
    // The window closes before the unmount; MNT_DETACH detaches the mount even if a file in it is
    // still open.
    window.close();
    ::umount2(small.c_str(), MNT_DETACH);

    // The picture opens either way; only the status differs.
    EXPECT_TRUE(openedShort);
    EXPECT_TRUE(openedRoomy);
    // The mount's size=1m shows up here as one decimal of megabytes next to the directory's path.
    EXPECT_TRUE(shortText.contains(QStringLiteral("The swap directory %1 has 1.0 MB free")
                                       .arg(QString::fromStdString(small.string()))))
        << shortText.toStdString();
    // With room to spare the status says nothing about swap at all.
    EXPECT_FALSE(roomyText.contains(QStringLiteral("swap"))) << roomyText.toStdString();
}

TEST(ViewerSwap, ARefusedSwapWriteIsShownOnce) {
    plix::test::TempDir dir;
    const std::filesystem::path small = dir / "small";
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    // Tiles leave memory almost at once, and the swap directory holds only a few of them.
    QImage picture(2400, 1920, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixelColor(x, y, QColor(x % 251, y % 241, (x + y) % 239));
        }
    }
    const QString path = viewer_test::Save(dir, "p.png", picture);
    ::setenv("QUORDA_SWAP_DIR", small.c_str(), 1);
    ::setenv("QUORDA_MEMORY_BUDGET", "1M", 1);
    // Results are copied out of the window's scope so they can be checked after the window, the
    // variables and the mount are gone.
    std::vector<std::string> messages;
    QString status;
    {
        viewer::ViewerWindow window;
        window.setProgressShown(false);
        // Answers any closing question with Discard, so closing the changed document does not wait
        // for a user.
        window.setPrompt([](const QString&) { return QMessageBox::Discard; });
        plix::test::TakeMessages();
        EXPECT_TRUE(window.openFile(path));
        messages = plix::test::TakeMessages();
        // The same refusal is also expected in the status bar, compared with the message text
        // below.
        status = window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
        // The same fault again is not shown a second time (a refused undo copy of the fill is
        // another fault, and is).
        window.zoomToFit();
        // The fill touches tiles again, which gives the swap directory more writes to refuse.
        window.fillAt(QPoint(5, 5));
        for (const std::string& message : plix::test::TakeMessages()) {
            EXPECT_EQ(message.find("The swap file in"), std::string::npos) << message;
        }
        window.close();
    }
    ::unsetenv("QUORDA_MEMORY_BUDGET");
    ::unsetenv("QUORDA_SWAP_DIR");
    ::umount2(small.c_str(), MNT_DETACH);

    // On Linux, ENOSPC reads as "No space left on device", the error a full tmpfs gives.
    const std::string expected =
        "The swap file in " + small.string() + " could not be written: No space left on device";
    // Only one message for the whole open, though the swap directory holds only a few tiles.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], expected);
    EXPECT_EQ(status.toStdString(), expected);
}
