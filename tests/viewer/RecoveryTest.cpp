// Crash recovery of the viewer's design, in the window without a display: when a copy is kept
// (only after a change and its interval) and removed (save, clean close), that it decodes to the
// design, that a second copy encodes only the tiles a fill touched, that a change while a copy
// is written abandons it, that a failed copy is reported once and tried again, and the offer at
// the next start (Yes opens it as a changed design, No deletes it).

#include "tests/viewer/ViewerFixture.h"

#include "imaging/layers/QvlFile.h"
#include "viewer/LayersPanel.h"
#include "viewer/Recovery.h"

#include "core/FileStream.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>

namespace {

using viewer::RecoveryWriter;
using viewer_test::Composed;

// The library's own files go to a private directory for the test's lifetime, so that neither
// other tests' copies nor their locks are in the way.
class PrivateFiles {
public:
    PrivateFiles() {
        for (const char* name : {"TMPDIR", "QUORDA_SWAP_DIR"}) {
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            setenv(name, dir_.path().c_str(), 1);
        }
    }
    ~PrivateFiles() {
        const char* names[] = {"TMPDIR", "QUORDA_SWAP_DIR"};
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }
    const plix::test::TempDir& dir() const { return dir_; }

private:
    plix::test::TempDir dir_;
    std::vector<std::optional<std::string>> saved_;
};

bool Exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
}

// Files of the directory whose names end in ".partial".
int PartialFiles(const plix::test::TempDir& dir) {
    return static_cast<int>(QDir(QString::fromStdString(dir.path().string()))
                                .entryList({QStringLiteral("*.partial")}, QDir::Files)
                                .size());
}

// "" when the layer file holds the window's design.
std::string CopyDifference(const std::string& path, viewer::ViewerWindow& window) {
    const QImage got = viewer_test::Decoded(path);
    const QImage want = Composed(window);
    return got == want ? std::string() : viewer_test::FirstDifference(got, want);
}

gdi::ColorRef Ref(const QColor& colour) {
    return gdi::RGB(static_cast<std::uint8_t>(colour.red()),
                    static_cast<std::uint8_t>(colour.green()),
                    static_cast<std::uint8_t>(colour.blue()));
}

// Noise (so that blocks cost what a photograph's do; a fill there takes one pixel) with two
// white squares to fill: one inside the first tile, one across the corner of four tiles at
// (960, 960).
QImage NoisyPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(17);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.scanLine(y);
        for (int x = 0; x < 3 * width; ++x) {
            row[x] = static_cast<std::uint8_t>(random());
        }
    }
    QPainter painter(&image);
    painter.fillRect(200, 200, 100, 100, QColor(255, 255, 255));
    painter.fillRect(910, 910, 100, 100, QColor(255, 255, 255));
    return image;
}

struct Window {
    PrivateFiles files;
    viewer::ViewerWindow window;
    QMessageBox::StandardButton answer = QMessageBox::Discard;

    Window() {
        window.setProgressShown(false);
        window.setPrompt([this](const QString&) { return answer; });
        window.resize(900, 700);
        plix::test::TakeMessages();
    }
    RecoveryWriter& recovery() { return *window.recovery(); }
    const viewer::RecoveryFiles& paths() { return recovery().files(); }
    bool Open(const std::string& name, const QImage& image) {
        return window.openFile(viewer_test::Save(files.dir(), name, image));
    }
    bool WaitForSaves(int count) {
        return QTest::qWaitFor([&] { return recovery().completedSaves() >= count; }, 20000);
    }
};

TEST(ViewerRecovery, CopyAfterAChangeOnlyAndRemovedOnSaveAndClose) {
    Window w;
    ASSERT_TRUE(w.recovery().active());
    w.recovery().setInterval(40);
    QImage picture(700, 520, QImage::Format_RGB888);
    picture.fill(QColor(200, 30, 30));
    ASSERT_TRUE(w.Open("band.png", picture));
    const std::string design = w.paths().design;
    EXPECT_EQ(design.rfind(w.files.dir().path().string(), 0), 0u) << design;

    // Opening is no change: several intervals pass without a copy.
    QTest::qWait(300);
    EXPECT_FALSE(Exists(design));
    EXPECT_EQ(w.recovery().completedSaves(), 0);

    w.window.setColour(Ref(QColor(10, 170, 60)));
    ASSERT_TRUE(w.window.fillAt({600, 500}));
    ASSERT_TRUE(w.WaitForSaves(1));
    ASSERT_TRUE(Exists(design));
    EXPECT_EQ(QFile(QString::fromStdString(design)).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(CopyDifference(design, w.window), "");
    QFile origin(QString::fromStdString(w.paths().origin));
    ASSERT_TRUE(origin.open(QIODevice::ReadOnly));
    EXPECT_EQ(origin.readAll().toStdString(), (w.files.dir() / "band.png").string());
    EXPECT_EQ(PartialFiles(w.files.dir()), 0);

    // Without a further change no copy follows.
    QTest::qWait(300);
    EXPECT_EQ(w.recovery().completedSaves(), 1);

    // Saved: the copy goes.
    ASSERT_TRUE(
        w.window.saveLayerFile(QString::fromStdString((w.files.dir() / "band.qvl").string())));
    EXPECT_FALSE(Exists(design));
    EXPECT_FALSE(Exists(w.paths().origin));

    // Changed again and closed cleanly (the changes dropped): the copy goes too.
    w.window.setColour(Ref(QColor(250, 200, 0)));
    ASSERT_TRUE(w.window.fillAt({10, 10}));
    ASSERT_TRUE(w.WaitForSaves(2));
    ASSERT_TRUE(Exists(design));
    EXPECT_EQ(CopyDifference(design, w.window), "");
    w.answer = QMessageBox::Discard;
    EXPECT_TRUE(w.window.close());
    EXPECT_FALSE(Exists(design));
    EXPECT_FALSE(Exists(w.paths().origin));
    EXPECT_TRUE(plix::test::TakeMessages().empty());
}

// A layer added to an 8-bit design stands for palette index 255 where it was never drawn; the
// copy keeps that, though our files read never-drawn 8-bit tiles as index 0.
TEST(ViewerRecovery, IndexedLayersKeepTheirBlankColours) {
    Window w;
    w.recovery().setInterval(40);
    std::array<gdi::RGBQuad, 256> greys{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        greys[static_cast<std::size_t>(i)] = {v, v, v, 0};
    }
    const std::string path = (w.files.dir() / "grey.qvl").string();
    {
        QVLayerStack stack;
        ASSERT_TRUE(stack.Create(1000, 500, 8, 7, greys));
        stack.CurrentBitmap->FillRect(9, 0, 0, 1000, 500);
        core::FileStream file(path, core::FileMode::Create);
        ASSERT_TRUE(qvl::Write(file, stack, false));
    }
    ASSERT_TRUE(w.window.openFile(QString::fromStdString(path)));
    ASSERT_TRUE(w.window.layersPanel()->addLayer());
    ASSERT_TRUE(w.WaitForSaves(1));

    viewer::LoadOutcome copy = viewer::LoadDocument(w.paths().design, nullptr);
    ASSERT_EQ(copy.status, viewer::LoadStatus::Loaded) << copy.error;
    ASSERT_EQ(copy.view->LayerCount(), 2);
    for (QVLayerImage* view : {w.window.view(), copy.view.get()}) {
        TUnionBitmap& added = *view->GetLayerBitmap(1);
        ASSERT_TRUE(added.BeginLineAccess());
        const std::uint8_t* row = added.GetLine(499);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row[0], 255);
        EXPECT_EQ(row[999], 255);
        added.EndLineAccess();
    }
    // Each layer keeps the index its never-drawn tiles (and tiles made later) stand for.
    const auto index = [](const TUnionBitmap& bitmap) { return bitmap.BackgroundColor & 0xFF; };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(index(*copy.view->GetLayerBitmap(i)), index(*w.window.view()->GetLayerBitmap(i)));
    }
    EXPECT_EQ(index(*copy.view->GetLayerBitmap(0)), 7U);
}

TEST(ViewerRecovery, LaterCopiesEncodeOnlyTheTilesAFillTouched) {
    Window w;
    constexpr int kSide = 4000; // 9 x 9 tiles of 480 pixels, 4 levels: 324 blocks
    constexpr int kBlocks = 9 * 9 * 4;
    ASSERT_TRUE(w.Open("noise.bmp", NoisyPicture(kSide, kSide)));
    w.recovery().setTilesPerSlice(1);
    w.recovery().setInterval(20);
    const std::string design = w.paths().design;

    w.window.setColour(Ref(QColor(10, 170, 60)));
    ASSERT_TRUE(w.window.fillAt({250, 250}));
    ASSERT_TRUE(w.WaitForSaves(1));
    const RecoveryWriter::Statistics first = w.recovery().lastSave();
    EXPECT_EQ(first.encodedBlocks, kBlocks);
    EXPECT_EQ(first.copiedBlocks, 0);
    EXPECT_GE(first.slices, kBlocks) << "one block a slice";
    EXPECT_EQ(CopyDifference(design, w.window), "");

    // Inside one tile: its four levels are encoded again, the rest copied.
    ASSERT_TRUE(w.window.fillAt({1210, 1210}));
    ASSERT_TRUE(w.WaitForSaves(2));
    EXPECT_EQ(w.recovery().lastSave().encodedBlocks, 4);
    EXPECT_EQ(w.recovery().lastSave().copiedBlocks, kBlocks - 4);
    EXPECT_EQ(CopyDifference(design, w.window), "");

    // Across a corner of four tiles, then undone: four tiles each time.
    ASSERT_TRUE(w.window.fillAt({950, 950}));
    ASSERT_TRUE(w.WaitForSaves(3));
    EXPECT_EQ(w.recovery().lastSave().encodedBlocks, 16);
    EXPECT_EQ(CopyDifference(design, w.window), "");
    ASSERT_TRUE(w.window.undo());
    ASSERT_TRUE(w.WaitForSaves(4));
    EXPECT_EQ(w.recovery().lastSave().encodedBlocks, 16);
    EXPECT_EQ(CopyDifference(design, w.window), "");

    // A new layer through its button: every block is encoded again.
    ASSERT_TRUE(w.window.layersPanel()->addLayer());
    ASSERT_TRUE(w.WaitForSaves(5));
    EXPECT_EQ(w.recovery().lastSave().copiedBlocks, 0);
    EXPECT_EQ(CopyDifference(design, w.window), "");

    // The cost of one slice with the default budget, for the record (not a pass condition:
    // it depends on the machine).
    w.recovery().setTilesPerSlice(RecoveryWriter::kDefaultTilesPerSlice);
    w.window.recovery()->layersChanged(true);
    ASSERT_TRUE(w.WaitForSaves(6));
    const RecoveryWriter::Statistics full = w.recovery().lastSave();
    std::cout << "full copy of " << kSide << " x " << kSide << ": " << full.slices << " slices, "
              << full.encodedBlocks << " blocks, " << full.bytes << " bytes, longest slice "
              << full.longestSliceMs << " ms\n";
    ::testing::Test::RecordProperty("longest_slice_ms", std::to_string(full.longestSliceMs));
    EXPECT_TRUE(plix::test::TakeMessages().empty());
}

TEST(ViewerRecovery, ChangeWhileACopyIsWrittenAbandonsIt) {
    Window w;
    ASSERT_TRUE(w.Open("noise.bmp", NoisyPicture(2000, 1500)));
    w.recovery().setTilesPerSlice(1);
    w.recovery().setInterval(10);
    w.window.setColour(Ref(QColor(10, 170, 60)));
    ASSERT_TRUE(w.window.fillAt({250, 250}));
    // One round of events at a time, so that the copy is caught while it is written.
    QDeadlineTimer deadline(10000);
    while (!w.recovery().saving() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(w.recovery().saving());
    ASSERT_EQ(PartialFiles(w.files.dir()), 1);

    w.window.setColour(Ref(QColor(250, 200, 0)));
    ASSERT_TRUE(w.window.fillAt({950, 950}));
    EXPECT_FALSE(w.recovery().saving());
    EXPECT_EQ(PartialFiles(w.files.dir()), 0) << "the abandoned copy is removed";
    EXPECT_EQ(w.recovery().completedSaves(), 0);

    ASSERT_TRUE(w.WaitForSaves(1));
    EXPECT_EQ(CopyDifference(w.paths().design, w.window), "") << "the copy holds both fills";
    EXPECT_EQ(PartialFiles(w.files.dir()), 0);
}

TEST(ViewerRecovery, FailedCopyIsReportedOnceAndTriedAgain) {
    Window w;
    w.recovery().setInterval(20);
    QImage picture(700, 520, QImage::Format_RGB888);
    picture.fill(QColor(200, 30, 30));
    ASSERT_TRUE(w.Open("band.png", picture));
    // A directory where the copy goes: the copy is written but cannot be renamed into place.
    const QString design = QString::fromStdString(w.paths().design);
    ASSERT_TRUE(QDir().mkdir(design));
    w.window.setColour(Ref(QColor(10, 170, 60)));
    ASSERT_TRUE(w.window.fillAt({5, 5}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.recovery().error().empty(); }, 10000));
    QTest::qWait(200); // several more intervals fail alike
    const std::vector<std::string> messages = plix::test::TakeMessages();
    ASSERT_EQ(messages.size(), 1u) << "reported once";
    EXPECT_EQ(messages[0].rfind("The design cannot be kept for recovery: ", 0), 0u) << messages[0];
    EXPECT_EQ(w.recovery().completedSaves(), 0);
    // Between attempts nothing of them is left but the pending design.
    w.recovery().setInterval(3600 * 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.recovery().saving(); }, 10000));
    EXPECT_TRUE(w.recovery().pending());
    EXPECT_EQ(PartialFiles(w.files.dir()), 0);

    ASSERT_TRUE(QDir().rmdir(design));
    w.recovery().setInterval(20);
    ASSERT_TRUE(w.WaitForSaves(1));
    EXPECT_EQ(w.recovery().error(), "");
    EXPECT_EQ(CopyDifference(w.paths().design, w.window), "");
}

TEST(ViewerRecovery, NextStartOffersTheCopy) {
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case row : {Case{"yes", true}, Case{"no", false}}) {
        SCOPED_TRACE(row.name);
        PrivateFiles files;
        QImage picture(700, 520, QImage::Format_RGB888);
        picture.fill(QColor(200, 30, 30));
        const QString path = viewer_test::Save(files.dir(), "band.png", picture);
        QImage edited;
        viewer::RecoveryFiles paths;
        {
            // A run that never closes its window: its copy stays behind.
            viewer::ViewerWindow crashed;
            crashed.setProgressShown(false);
            ASSERT_TRUE(crashed.openFile(path));
            crashed.setColour(Ref(QColor(10, 170, 60)));
            ASSERT_TRUE(crashed.fillAt({5, 5}));
            ASSERT_TRUE(crashed.recovery()->saveNow());
            edited = Composed(crashed);
            paths = crashed.recovery()->files();

            // A second instance meanwhile neither offers nor writes a copy.
            viewer::ViewerWindow second;
            EXPECT_FALSE(second.recovery()->active());
            EXPECT_FALSE(second.offerRecovery());
        }
        ASSERT_TRUE(Exists(paths.design));

        viewer::ViewerWindow next;
        next.setProgressShown(false);
        QString asked;
        next.setQuestion([&](const QString& text) {
            asked = text;
            return row.accept;
        });
        next.setPrompt([](const QString&) { return QMessageBox::Discard; });
        EXPECT_EQ(next.offerRecovery(), row.accept);
        EXPECT_TRUE(asked.startsWith(QStringLiteral("Recover the unsaved design from ")))
            << asked.toStdString();
        if (row.accept) {
            EXPECT_TRUE(next.isModified());
            EXPECT_EQ(next.filePath(), path);
            EXPECT_TRUE(next.windowTitle().startsWith(QStringLiteral("band.png *")))
                << next.windowTitle().toStdString();
            EXPECT_EQ(viewer_test::FirstDifference(Composed(next), edited), "");
            EXPECT_TRUE(Exists(paths.design)) << "the copy is the design until it is saved";
            EXPECT_FALSE(next.offerRecovery()) << "offered once";
            EXPECT_TRUE(next.close());
        } else {
            EXPECT_FALSE(next.isModified());
            EXPECT_EQ(next.view()->CurrentWidth(), 640) << "the blank design stays";
        }
        EXPECT_FALSE(Exists(paths.design));
        EXPECT_FALSE(Exists(paths.origin));
        EXPECT_TRUE(plix::test::TakeMessages().empty());
    }
}

} // namespace
