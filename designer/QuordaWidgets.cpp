/*
 * Registers the image, colour and ruler widgets with Qt Designer. Each plugin hands WidgetPlugin a
 * class name, header path, object name, default size, title and description, and builds its widget
 * under the parent Designer supplies. The two image views are also told whether they are being
 * created inside Designer. The collection creates one plugin of each kind as its own children.
 */
#include "designer/QuordaWidgets.h"

#include "designer/WidgetPlugin.h"
#include "imaging/colour/QVCMY.h"
#include "imaging/colour/QVHLS.h"
#include "imaging/ruler/QVRuler2D.h"
#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"

// One small class per widget: its description and how to make it. createWidget hands Designer
// a widget owned by the given parent (Qt's interface wants a raw pointer; the parent frees it).

namespace designer {

namespace {

// The events of the image views, assigned in code (they are not Qt signals).
const QString kViewEvents = QStringLiteral(
    "OnClick, OnDblClick, OnDragDrop, OnDragOver, OnEndDrag, OnMouseDown, OnMouseEnter, "
    "OnMouseLeave, OnMouseMove, OnMouseUp, OnPaint, OnPositionChange, OnPaintZoom, "
    "OnPaintLocate, OnPaintCursor, OnPaintCrossLine, OnPaintIndexPoint, OnPaintVector, "
    "OnPaintDirectly, OnFullViewRectPaint, OnLayerGridRectPaint, OnStartDrag.");

class QVLayerImagePlugin final : public WidgetPlugin {
public:
    // The shared event list is appended to the description, so users see which events must be
    // wired in code.
    explicit QVLayerImagePlugin(QObject* parent)
        : WidgetPlugin(
              {QStringLiteral("QVLayerImage"), QStringLiteral("imaging/views/QVLayerImage.h"),
               QStringLiteral("layerImage"), QSize(QVImage::kInitialSize, QVImage::kInitialSize),
               QStringLiteral("Layered image view"),
               QStringLiteral("Shows a picture of any size made of layers with masks, "
                              "at a zoom, with a grid and a floating sub image. ParentImage "
                              "names the view whose zoom it follows. "
                              "Events (set in code): ") +
                   kViewEvents},
              parent) {}
    QWidget* createWidget(QWidget* parent) override {
        auto* view = new QVLayerImage(parent);
        // Only the image views get this call; the colour and ruler widgets are created as they
        // are.
        view->SetDesigning(InDesigner());
        return view;
    }
};

class QVWeaveImagePlugin final : public WidgetPlugin {
public:
    explicit QVWeaveImagePlugin(QObject* parent)
        : WidgetPlugin(
              {QStringLiteral("QVWeaveImage"), QStringLiteral("imaging/views/QVWeaveImage.h"),
               QStringLiteral("weaveImage"), QSize(QVImage::kInitialSize, QVImage::kInitialSize),
               QStringLiteral("Pattern repeat view"),
               QStringLiteral("Shows a design repeated as a pattern, anchored at the "
                              "bottom, as it will be woven. ParentImage names the layered view "
                              "whose zoom and grid it follows. Events (set in code): ") +
                   kViewEvents},
              parent) {}
    QWidget* createWidget(QWidget* parent) override {
        auto* view = new QVWeaveImage(parent);
        view->SetDesigning(InDesigner());
        return view;
    }
};

class QVHLSPlugin final : public WidgetPlugin {
public:
    // The colour pickers use fixed default sizes instead of the image views' square.
    explicit QVHLSPlugin(QObject* parent)
        : WidgetPlugin({QStringLiteral("QVHLS"), QStringLiteral("imaging/colour/QVHLS.h"),
                        QStringLiteral("hlsPicker"), QSize(300, 200),
                        QStringLiteral("HLS colour picker"),
                        QStringLiteral("Chooses a colour by hue, lightness and saturation: a "
                                       "hue/saturation disk beside a lightness triangle, or a "
                                       "hue ring around a lightness/saturation triangle.")},
                       parent) {}
    QWidget* createWidget(QWidget* parent) override { return new QVHLS(parent); }
};

class QVCMYPlugin final : public WidgetPlugin {
public:
    explicit QVCMYPlugin(QObject* parent)
        : WidgetPlugin({QStringLiteral("QVCMY"), QStringLiteral("imaging/colour/QVCMY.h"),
                        QStringLiteral("cmyPicker"), QSize(300, 150),
                        QStringLiteral("CMY colour picker"),
                        QStringLiteral("Chooses a colour by its cyan, magenta and yellow "
                                       "amounts on three bars, horizontal or vertical.")},
                       parent) {}
    QWidget* createWidget(QWidget* parent) override { return new QVCMY(parent); }
};

class QVRuler2DPlugin final : public WidgetPlugin {
public:
    // The ruler lists its own smaller set of events in its description instead of using
    // kViewEvents.
    explicit QVRuler2DPlugin(QObject* parent)
        : WidgetPlugin({QStringLiteral("QVRuler2D"), QStringLiteral("imaging/ruler/QVRuler2D.h"),
                        QStringLiteral("ruler2D"), QSize(200, 200),
                        QStringLiteral("Two-axis ruler"),
                        QStringLiteral("A pair of rulers along two edges, graduated in dots, "
                                       "inches or centimetres at a resolution and zoom, marking "
                                       "the cursor position. Its events (OnMouseMove, also "
                                       "without a button held, for guide lines; OnDblClick; "
                                       "OnDragOver, OnDragDrop, OnStartDrag, OnEndDrag) are "
                                       "set in code.")},
                       parent) {}
    // The ruler is created with no designing flag, like the colour pickers.
    QWidget* createWidget(QWidget* parent) override { return new QVRuler2D(parent); }
};

} // namespace

// widgets_ keeps plain pointers, and Qt's parent ownership deletes the plugins together with this
// collection.
QuordaWidgets::QuordaWidgets(QObject* parent) : QObject(parent) {
    // The order of the widget box. Each plugin is a child of this collection.
    widgets_ = {new QVLayerImagePlugin(this), new QVWeaveImagePlugin(this), new QVHLSPlugin(this),
                new QVCMYPlugin(this), new QVRuler2DPlugin(this)};
}

} // namespace designer
