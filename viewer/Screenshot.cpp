/*
 * Produces the README picture of the window. With no file given, it writes a generated demo
 * pattern into a temporary directory and opens that; otherwise it opens the given file. On the
 * demo it adds a layer and fills the ellipse, as a user would. It then lets pending events run,
 * draws the fill's outline and grabs the window into a PNG at out. Every failure returns 1 after a
 * message on stderr.
 */
#include "viewer/Screenshot.h"

#include "viewer/LayersPanel.h"
#include "viewer/ViewerWindow.h"

#include "imaging/views/QVLayerImage.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace viewer {

namespace {

// A small twill-like pattern: diagonal stripes of three colours on a light ground.
QImage DemoPattern() {
    QImage image(240, 180, QImage::Format_RGB888);
    image.fill(QColor(236, 228, 210));
    const std::array<QColor, 3> threads{QColor(52, 84, 140), QColor(176, 64, 52),
                                        QColor(64, 128, 88)};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // d is constant along diagonals where x + 2y is the same. A pixel is coloured when d <
            // 6, so each 24-step period has a 6-wide stripe. The thread colour changes every 24
            // columns and 36 rows, cycling through the three.
            const int d = (x + 2 * y) % 24;
            if (d < 6) {
                image.setPixelColor(x, y, threads[static_cast<std::size_t>((x / 24 + y / 36) % 3)]);
            }
        }
    }
    QPainter painter(&image);
    painter.setPen(QPen(QColor(40, 40, 40), 3));
    painter.setBrush(QColor(236, 228, 210));
    painter.drawEllipse(QPoint(120, 90), 40, 40);
    return image;
}

} // namespace

int TakeScreenshot(ViewerWindow& window, const QString& file, const QString& out) {
    // The scratch directory lives until the function returns, so it outlasts the openFile call
    // that reads the demo picture from it.
    const QTemporaryDir scratch;
    QString source = file;
    if (source.isEmpty()) {
        source = scratch.filePath(QStringLiteral("twill.png"));
        if (!scratch.isValid() || !DemoPattern().save(source)) {
            std::fprintf(stderr, "quorda-viewer: cannot make the demo picture\n");
            return 1;
        }
    }
    window.setProgressShown(false);
    window.resize(1180, 700);
    window.show();
    if (!window.openFile(source)) {
        return 1;
    }
    if (file.isEmpty()) {
        // An empty layer on top, and the ellipse's inside filled on the picture below, as a
        // designer would; the fill's outline is on.
        window.layersPanel()->addLayer();
        window.layersPanel()->selectLayer(0);
        window.setColour(0x3CC8F0); // a warm yellow
        // (120, 90) is the centre of the ellipse drawn by DemoPattern. Its inside is plain ground
        // colour enclosed by the dark pen, so the fill stays within that ring.
        window.fillAt({120, 90});
        window.zoomToFit();
        window.setGridShown(false);
    }
    // A few rounds of event processing let queued work run before the grab, such as the repeat
    // panel's deferred copy and the paints.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    // The outline is drawn right before the grab, instead of waiting for the window's outline
    // timer.
    window.outlineFilledArea();
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (!picture.save(out, "PNG")) {
        std::fprintf(stderr, "quorda-viewer: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}

} // namespace viewer
