#pragma once
// Shared by the viewer's tests: pictures written for a test, the window's composed picture,
// and the first pixel where two pictures differ.

#include "viewer/Document.h"
#include "viewer/ViewerWindow.h"

#include "tests/TestSupport.h"

#include "imaging/views/QVLayerImage.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace viewer_test {

inline QString Save(const plix::test::TempDir& dir, const std::string& name, const QImage& image) {
    const QString path = QString::fromStdString((dir / name).string());
    image.save(path);
    return path;
}

inline QImage Composed(viewer::ViewerWindow& window) {
    return viewer::ComposedImage(*window.view()).convertToFormat(QImage::Format_RGB888);
}

// "" when equal, else where and how they first differ.
inline std::string FirstDifference(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) {
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) +
               ", want " + std::to_string(want.width()) + "x" + std::to_string(want.height());
    }
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            if (got.pixel(x, y) != want.pixel(x, y)) {
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       QColor(got.pixel(x, y)).name().toStdString() + ", want " +
                       QColor(want.pixel(x, y)).name().toStdString();
            }
        }
    }
    return {};
}

// The design a layer file holds, composed (empty, with a test failure, when it cannot be read).
inline QImage Decoded(const std::string& path) {
    viewer::LoadOutcome outcome = viewer::LoadDocument(path, nullptr);
    if (outcome.status != viewer::LoadStatus::Loaded) {
        ADD_FAILURE() << outcome.error;
        return {};
    }
    return viewer::ComposedImage(*outcome.view).convertToFormat(QImage::Format_RGB888);
}

} // namespace viewer_test
