#pragma once
// Helpers of the picker tests: mouse messages as the window system sends them, an event
// recorder, and golden pictures.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/QtImage.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace picker_test {

inline void Press(QWidget& widget, int x, int y, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), widget.mapToGlobal(QPointF(x, y)),
                      button, button, modifiers);
    QCoreApplication::sendEvent(&widget, &event);
}

inline void Release(QWidget& widget, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(x, y), widget.mapToGlobal(QPointF(x, y)),
                      button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// A move with the given buttons held (none: a hover).
inline void Move(QWidget& widget, int x, int y, Qt::MouseButtons buttons = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(QEvent::MouseMove, QPointF(x, y), widget.mapToGlobal(QPointF(x, y)),
                      Qt::NoButton, buttons, modifiers);
    QCoreApplication::sendEvent(&widget, &event);
}

// Names of the events in the order they fire.
struct EventLog {
    std::vector<std::string> names;
    std::function<void(QObject*)> Recorder(std::string name) {
        return [this, name](QObject*) { names.push_back(name); };
    }
    std::vector<std::string> Take() { return std::exchange(names, {}); }
};

// Compares a bitmap with a golden PNG in tests/imaging/colour/golden (PLIX_UPDATE_GOLDEN set:
// writes it instead, for review by eye).
inline void ExpectGolden(const gdi::Bitmap& bitmap, const std::string& name) {
    const auto path = plix::test::SourceDir() / "tests/imaging/colour/golden" / (name + ".png");
    const QImage actual = gdi::ToQImage(bitmap);
    if (std::getenv("PLIX_UPDATE_GOLDEN")) {
        ASSERT_TRUE(actual.save(QString::fromStdString(path.string())));
        return;
    }
    const QImage expected =
        QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << "missing golden picture " << path;
    ASSERT_EQ(expected.size(), actual.size());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            ASSERT_EQ(expected.pixel(x, y), actual.pixel(x, y))
                << name << " differs at " << x << "," << y;
        }
    }
}

inline bool SamePixels(const gdi::Bitmap& a, const gdi::Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() ||
        a.BitsPerPixel() != b.BitsPerPixel()) {
        return false;
    }
    for (int y = 0; y < a.Height(); ++y) {
        if (!std::equal(a.Row(y), a.Row(y) + 3 * a.Width(), b.Row(y))) {
            return false;
        }
    }
    return true;
}

} // namespace picker_test
