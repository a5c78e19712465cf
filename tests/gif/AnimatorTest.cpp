#include "core/MemoryStream.h"
#include "gif/Gifctrl.h"
#include "platform/gdi/Draw.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr gdi::ColorRef kRed = gdi::RGB(255, 0, 0);
constexpr gdi::ColorRef kGreen = gdi::RGB(0, 255, 0);
constexpr gdi::ColorRef kBlue = gdi::RGB(0, 0, 255);
constexpr gdi::ColorRef kKey = gdi::RGB(255, 0, 255); // the transparent colour of the frames

struct FrameSpec {
    gdi::Rect rect;     // position and size on the screen
    gdi::ColorRef fill; // colour of the frame's pixels
    gdi::Rect hole{};   // part of the frame (frame coordinates) left transparent
    int interval = 100; // milliseconds
    TDisposalMethod disposal = TDisposalMethod::dmLeave;
};

// An 8-bit picture of one colour, with an optional transparent hole, on a small palette.
gdi::Bitmap FramePicture(const FrameSpec& shape) {
    gdi::Bitmap bitmap(shape.rect.Width(), shape.rect.Height(), 8);
    const gdi::RGBQuad palette[] = {gdi::RGBQuad::FromColor(shape.fill),
                                    gdi::RGBQuad::FromColor(kKey)};
    bitmap.SetPalette(palette);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            bitmap.Row(y)[x] = shape.hole.Contains(x, y) ? 1 : 0;
        }
    }
    return bitmap;
}

// Builds a GIF with the frames, writes it and reads it back as a file would be loaded.
void LoadImage(TGIFImage& target, const std::vector<FrameSpec>& frames) {
    TGIFImage built;
    for (const auto& shape : frames) {
        const bool hasHole = !shape.hole.IsEmpty();
        const int index = built.AddFrame(FramePicture(shape), hasHole ? kKey : gdi::clNone);
        TGIFFrame& frame = built.GetFrame(index);
        frame.SetTopLeft(shape.rect.left, shape.rect.top);
        frame.SetAnimateInterval(static_cast<std::uint16_t>(shape.interval));
        frame.SetDisposalMethod(shape.disposal);
    }
    built.UpdateScreenSize();
    core::MemoryStream stream;
    built.SaveToStream(stream);
    stream.SetPosition(0);
    target.LoadFromStream(stream);
}

std::vector<FrameSpec> Solid(int count, int interval = 10) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back({gdi::Rect{0, 0, 4, 4},
                          gdi::RGB(static_cast<std::uint8_t>(i * 40), 0, 0),
                          {},
                          interval});
    }
    return frames;
}

gdi::ColorRef PixelOf(const gdi::Bitmap& bitmap, int x, int y) {
    const auto dc = gdi::DeviceContext::ForReading(bitmap);
    return gdi::GetPixel(dc, x, y);
}

// A parent window and an animator on it, shown (ticks act only on visible controls).
struct Shown {
    QWidget window;
    TGIFAnimator* animator = new TGIFAnimator(&window); // owned by the window
    Shown() {
        window.resize(200, 100);
        window.show();
    }
};

} // namespace

TEST(GIFAnimator, DelaysAreClampedAndStillPicturesNeverTick) {
    struct Case {
        const char* name;
        int interval;
        int delay;
    } const cases[] = {{"zero", 0, 50},
                       {"ten", 10, 50},
                       {"forty", 40, 50},
                       {"in range", 120, 120},
                       {"over", 20000, 10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFAnimator animator;
        LoadImage(animator.Image(), Solid(2, c.interval));
        EXPECT_EQ(animator.GetDelayTime(0), c.delay);
        EXPECT_EQ(animator.Timer().Interval(), static_cast<std::uint32_t>(c.delay));
        EXPECT_EQ(animator.GetDelayTime(2), 0);
        EXPECT_EQ(animator.GetDelayTime(-1), 0);
    }
    TGIFAnimator still;
    LoadImage(still.Image(), Solid(1, 100));
    EXPECT_EQ(still.GetDelayTime(0), 0);
    EXPECT_EQ(still.Timer().Interval(), 0u) << "a still picture never ticks";
}

TEST(GIFAnimator, FrameIndexIgnoresInvalidValuesAndReportsChanges) {
    TGIFAnimator animator;
    int changes = 0;
    animator.OnFrameChanged = [&](QObject* sender) {
        EXPECT_EQ(sender, &animator);
        ++changes;
    };
    animator.SetFrameIndex(1); // no frames yet: ignored
    EXPECT_EQ(animator.FrameIndex(), 0);
    LoadImage(animator.Image(), Solid(3, 300));
    EXPECT_EQ(animator.FrameIndex(), 0);
    for (const int invalid : {3, -1, 0}) {
        animator.SetFrameIndex(invalid);
    }
    EXPECT_EQ(changes, 0);
    animator.SetFrameIndex(2);
    EXPECT_EQ(animator.FrameIndex(), 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(animator.Timer().Interval(), 300u);
}

// Without Loop, a three-frame picture shows 1, 2, 0 and stops on frame 0, in both timer modes.
TEST(GIFAnimator, WithoutLoopStopsOnTheFirstFrame) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "thread timer" : "window timer");
        Shown shown;
        TGIFAnimator& animator = *shown.animator;
        animator.Timer().SetThreaded(threaded);
        LoadImage(animator.Image(), Solid(3));
        animator.SetLoop(false);
        std::vector<int> shownFrames;
        int starts = 0;
        int stops = 0;
        animator.OnFrameChanged = [&](QObject*) { shownFrames.push_back(animator.FrameIndex()); };
        animator.OnStart = [&](QObject*) { ++starts; };
        animator.OnStop = [&](QObject*) { ++stops; };
        animator.SetAnimate(true);
        EXPECT_TRUE(animator.Animate());
        QElapsedTimer clock;
        clock.start();
        while (stops == 0 && clock.elapsed() < 5000) {
            QTest::qWait(10);
        }
        EXPECT_EQ(shownFrames, (std::vector<int>{1, 2, 0}));
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(stops, 1);
        EXPECT_FALSE(animator.Animate());
        QTest::qWait(150);
        EXPECT_EQ(shownFrames.size(), 3u) << "no tick after the stop";
    }
}

// With AsyncDrawing the ticks paint in the timer thread; OnFrameChanged and the stop are
// still handed to the user-interface thread.
TEST(GIFAnimator, AsyncDrawingPaintsInTheTimerThreadAndReportsOnTheMainThread) {
    Shown shown;
    TGIFAnimator& animator = *shown.animator;
    LoadImage(animator.Image(), Solid(3));
    animator.SetLoop(false);
    animator.SetAsyncDrawing(true);
    std::vector<int> frames;
    bool offThread = false;
    int stops = 0;
    animator.OnFrameChanged = [&](QObject*) {
        offThread = offThread || QThread::currentThread() != animator.thread();
        frames.push_back(animator.FrameIndex());
    };
    animator.OnStop = [&](QObject*) { ++stops; };
    animator.SetAnimate(true);
    QElapsedTimer clock;
    clock.start();
    while (stops == 0 && clock.elapsed() < 5000) {
        QTest::qWait(10);
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(stops, 1);
    // The last tick painted frame 0 (red 0) into the control's picture.
    EXPECT_EQ(PixelOf(animator.Surface(), 1, 1), gdi::RGB(0, 0, 0));
}

// A tiny file may announce a 65535 x 65535 screen: the animator must not try to compose it.
TEST(GIFAnimator, HugeAnnouncedScreenIsNotComposed) {
    const std::uint8_t file[] = {
        'G',  'I',  'F',  '8',  '9',  'a',  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, // screen
        0x2C, 0,    0,    0,    0,    1,    0,    1,    0,    0x80, // 1 x 1 frame, local table of 2
        0,    0,    0,    0xFF, 0xFF, 0xFF,                         // black, white
        0x02, 0x02, 0x44, 0x01, 0x00,                               // clear, 0, end
        0x3B};
    core::MemoryStream stream(file);
    QWidget window;
    auto* animator = new TGIFAnimator(&window);
    animator->SetAutoSize(false);
    animator->Image().LoadFromStream(stream);
    ASSERT_EQ(animator->Image().GetScreenWidth(), 65535);
    gdi::ColorRef transparent = 0;
    EXPECT_EQ(animator->GetFrameBitmap(0, transparent), nullptr);
    animator->Repaint(); // paints what lies beneath, and nothing more
}

TEST(GIFAnimator, ComposesFramesByDisposalMethod) {
    // Frame 0 paints the whole 6 x 6 screen red; frame 1 a green 2 x 2 square at (1, 1) with
    // a transparent column; frame 2 a blue pixel at (4, 4).
    auto frames = [](TDisposalMethod first, TDisposalMethod second) {
        return std::vector<FrameSpec>{
            {gdi::Rect{0, 0, 6, 6}, kRed, {}, 100, first},
            {gdi::Rect{1, 1, 3, 3}, kGreen, gdi::Rect{1, 0, 2, 2}, 100, second},
            {gdi::Rect{4, 4, 5, 5}, kBlue, {}, 100, TDisposalMethod::dmLeave}};
    };
    struct Case {
        const char* name;
        TDisposalMethod first, second;
        gdi::ColorRef atOrigin; // (0, 0): frame 0 only
        gdi::ColorRef inSquare; // (1, 1): frame 1's green
        gdi::ColorRef inHole;   // (2, 1): frame 1's transparent column
    } const cases[] = {
        {"leave", TDisposalMethod::dmLeave, TDisposalMethod::dmLeave, kRed, kGreen, kRed},
        // The background is the image's background colour: global entry 0, frame 0's red.
        {"restore background after 1", TDisposalMethod::dmLeave,
         TDisposalMethod::dmRestoreBackground, kRed, kRed, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFAnimator animator;
        LoadImage(animator.Image(), frames(c.first, c.second));
        gdi::ColorRef transparent = 0;
        // Frame 2 composed twice: stepping from frame to frame (reusing the cache), and
        // from scratch (asked again for the same frame). Both must look the same.
        for (int index = 0; index <= 1; ++index) {
            animator.GetFrameBitmap(index, transparent);
        }
        for (const char* way : {"stepped", "from scratch"}) {
            SCOPED_TRACE(way);
            const gdi::Bitmap* composed = animator.GetFrameBitmap(2, transparent);
            ASSERT_NE(composed, nullptr);
            EXPECT_EQ(PixelOf(*composed, 0, 0), c.atOrigin);
            EXPECT_EQ(PixelOf(*composed, 1, 1), c.inSquare);
            EXPECT_EQ(PixelOf(*composed, 2, 1), c.inHole);
            EXPECT_EQ(PixelOf(*composed, 4, 4), kBlue);
        }
    }
}

// A frame that restores the previous picture cannot be built upon: the next frame is
// composed from scratch, where that frame is not drawn.
TEST(GIFAnimator, RestorePreviousForcesARebuild) {
    TGIFAnimator animator;
    LoadImage(animator.Image(),
              {{gdi::Rect{0, 0, 4, 4}, kRed, gdi::Rect{0, 0, 1, 1}, 100, TDisposalMethod::dmLeave},
               {gdi::Rect{1, 1, 3, 3}, kGreen, {}, 100, TDisposalMethod::dmRestorePrevious},
               {gdi::Rect{3, 3, 4, 4}, kBlue, {}, 100, TDisposalMethod::dmLeave}});
    gdi::ColorRef transparent = 0;
    animator.GetFrameBitmap(0, transparent);
    const gdi::Bitmap* second = animator.GetFrameBitmap(1, transparent);
    EXPECT_EQ(PixelOf(*second, 1, 1), kGreen);
    const gdi::Bitmap* third = animator.GetFrameBitmap(2, transparent);
    EXPECT_EQ(PixelOf(*third, 1, 1), kRed) << "frame 1 restored what lay beneath it";
    EXPECT_EQ(PixelOf(*third, 3, 3), kBlue);
}

TEST(GIFAnimator, TransparentPixelsShowTheParentOrTheBackgroundBrush) {
    for (const bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        widgets::GraphicControl parent;
        parent.resize(40, 40);
        parent.SetColor(kBlue);
        parent.Repaint();
        TGIFAnimator animator;
        animator.setParent(&parent);
        animator.move(10, 10);
        animator.SetTransparent(transparent);
        LoadImage(animator.Image(), {{gdi::Rect{0, 0, 4, 4}, kGreen, gdi::Rect{2, 0, 4, 4}, 100,
                                      TDisposalMethod::dmLeave}});
        EXPECT_EQ(animator.width(), 4) << "AutoSize takes the picture's size";
        animator.Repaint();
        const gdi::Bitmap& surface = animator.Surface();
        EXPECT_EQ(PixelOf(surface, 0, 0), kGreen);
        EXPECT_EQ(PixelOf(surface, 3, 3), transparent ? kBlue : kKey);
        animator.setParent(nullptr);
    }
}
