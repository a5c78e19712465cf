#pragma once
// The common base of the image-viewing controls: one bitmap shown at a rational zoom (ZoomIn
// screen pixels for every ZoomOut bitmap pixels), scrolled to a position, with an optional
// grid, selection mask, floating sub image and cross line. The base paints nothing; the
// concrete views draw the bitmap. It keeps the position inside the bitmap, raises the events
// through which an application draws overlays, and holds the frame-region patterns that
// outline selections (made by the first instance, freed with the last).
//
// A bitmap coordinate b is at canvas coordinate (b - Position) * ZoomIn / ZoomOut; a canvas
// coordinate c shows bitmap coordinate c * ZoomOut / ZoomIn + Position (truncating).

#include "imaging/storage/PelvarBitmap.h"
#include "imaging/storage/TUnionBitmap.h"
#include "imaging/views/FrameRegions.h"
#include "platform/widgets/GraphicControl.h"

#include "platform/gdi/Geometry.h"

#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMimeData;

class QVImage : public widgets::GraphicControl {
    Q_OBJECT
    // The settings a form stores (Qt Designer's property editor shows them).
    Q_PROPERTY(uint Color READ Color WRITE SetColor)
    Q_PROPERTY(bool CoordinationTransfer MEMBER CoordinationTransfer)
    Q_PROPERTY(bool Grid MEMBER Grid WRITE SetGrid)
    Q_PROPERTY(uint GridColor MEMBER GridColor WRITE SetGridColor)
    Q_PROPERTY(double GridGapX MEMBER GridGapX WRITE SetGridGapX)
    Q_PROPERTY(double GridGapY MEMBER GridGapY WRITE SetGridGapY)
    Q_PROPERTY(int GridMark MEMBER GridMark WRITE SetGridMark)
    Q_PROPERTY(uint GridMarkColor MEMBER GridMarkColor WRITE SetGridMarkColor)
    // The view whose zoom this one follows, by object name: a form names a view of the same
    // window, which may come later in the form (the link is made when it is first needed).
    Q_PROPERTY(QString ParentImage READ ParentImageName WRITE SetParentImageName)
    // The view linked as the parent (null while there is none), for code reaching the view
    // through Qt's meta-object system.
    Q_PROPERTY(QObject* ParentImageLink READ ParentImageLink DESIGNABLE false STORED false)

public:
    using SenderEvent = std::function<void(QVImage* sender)>;
    using DCEvent = std::function<void(QVImage* sender, gdi::DeviceContext& dc)>;
    using CursorEvent = std::function<void(QVImage* sender, gdi::DeviceContext& dc, int x, int y)>;
    // Drawing into an off-screen area: its origin in bitmap coordinates and its size.
    using AreaEvent =
        std::function<void(gdi::DeviceContext& dcMemV, int px, int py, int vw, int vh)>;
    // Drag and drop, in control coordinates. source is the object the drag came from (a widget
    // of this program, or null for a drag from elsewhere); OnDragOver sets accept to take the
    // drop, which is refused when no handler is set.
    enum class DragState { Enter, Leave, Move };
    using DragDropEvent = std::function<void(QVImage* sender, QObject* source, int x, int y)>;
    using DragOverEvent = std::function<void(QVImage* sender, QObject* source, int x, int y,
                                             DragState state, bool& accept)>;
    // The handler fills the data a drag started by BeginDrag carries.
    using StartDragEvent = std::function<void(QVImage* sender, QMimeData& data)>;
    // target: the widget of this program the data was dropped on, or null.
    using EndDragEvent = std::function<void(QVImage* sender, QObject* target, int x, int y)>;

    explicit QVImage(QWidget* parent = nullptr);
    ~QVImage() override;

    static constexpr int kInitialSize = 105;

    gdi::Canvas& GetCanvas() { return Canvas(); }
    PelvarBitmap* getBitmap() const { return Bitmap; }

    // With a parent image, the parent's zoom is copied first (through its own parent).
    int GetZoomIn();
    int GetZoomOut();

    void SetGrid(bool value);
    void SetGridColor(gdi::ColorRef value);
    void SetGridGapX(double value);
    void SetGridGapY(double value);
    void SetGridMark(int value);
    void SetGridMarkColor(gdi::ColorRef value);
    // Takes ownership of mask (null removes the mask and disables it).
    void SetMask(std::unique_ptr<TUnionBitmap> mask);
    void SetMaskEnabled(bool value);
    void SetSubEnabled(bool value);
    void SetSubVisible(bool value);
    void SetCrossLine(bool value);
    gdi::Point GetCrossPos() const { return CrossPos; }

    void SetPositionX(int x);
    void SetPositionY(int y);
    // Re-validates the position after a size change.
    void SetPosition();
    void SetPosition(int x, int y);
    // Keeps the bitmap point under center (canvas coordinates; null: the control's middle)
    // where it is on the screen.
    void SetZoom(int zoomIn, int zoomOut, const gdi::Point* center);

    // Loads the bitmap from a picture file (an 8-bit picture's colours become the canvas's
    // colour table), then raises OnPositionChange when PositionChange agrees. False when there
    // is no bitmap or the file could not be loaded.
    bool LoadFromFile(const std::string& fileName);

    // The linked parent's object name, or the name waiting to be linked.
    QString ParentImageName() const;
    // Links the view of the same window with this object name (empty: no parent). A name not
    // found yet is linked when first needed; a link to itself or one that would make the
    // parents a loop is refused.
    void SetParentImageName(const QString& name);
    QObject* ParentImageLink();
    // Starts dragging from this view: OnStartDrag fills the data, then the drag runs until it
    // is dropped or cancelled and OnEndDrag reports where it went.
    void BeginDrag();
    // Raises OnEndDrag (a drag run by the application ends here).
    void EndDrag(QObject* target, int x, int y);

    // Qt Designer's plugin marks the views it creates: they then show a dashed frame instead
    // of a picture.
    bool Designing() const { return designing_; }
    void SetDesigning(bool value);

    // The frame-region pattern of a phase (null when its resource was missing).
    static const gdi::Bitmap* FrameRegion(int phase);

    SenderEvent OnMouseEnter;
    SenderEvent OnMouseLeave;
    PelvarBitmap* Bitmap = nullptr;
    bool CoordinationTransfer = false;
    bool Grid = false;
    bool CrossLineActive = false;
    bool CrossLine = false;
    gdi::Point CrossPos{};
    gdi::ColorRef GridColor = 0;
    double GridGapX = 1.0;
    double GridGapY = 1.0;
    std::int32_t GridMark = 0;
    gdi::ColorRef GridMarkColor = 0;
    std::int32_t CanvasOffsetY = 0;
    std::unique_ptr<TUnionBitmap> Mask;
    bool MaskEnabled = false;
    // Cleared when the parent is destroyed.
    QPointer<QVImage> ParentImage;
    std::int32_t PositionX = 0;
    std::int32_t PositionY = 0;
    std::int32_t ZoomIn = 1;
    std::int32_t ZoomOut = 1;
    std::int32_t FrameRgnPhase = 0;
    std::unique_ptr<TUnionBitmap> SubMask;
    std::unique_ptr<TUnionBitmap> SubBitmap;
    std::unique_ptr<TUnionBitmap> bmBackGround;
    std::int32_t SubLeft = 0;
    std::int32_t SubTop = 0;
    std::int32_t SubRight = 0;
    std::int32_t SubBottom = 0;
    bool SubEnabled = false;
    bool SubVisible = false;
    bool SubClip = false;
    SenderEvent OnPaint;
    CursorEvent OnPaintCursor;
    DCEvent OnPaintZoom;
    DCEvent OnPaintLocate;
    DCEvent OnPaintCrossLine;
    DCEvent OnPaintIndexPoint;
    AreaEvent OnPaintVector;
    AreaEvent OnPaintDirectly;
    AreaEvent OnFullViewRectPaint;
    AreaEvent OnLayerGridRectPaint;
    SenderEvent OnPositionChange;
    SenderEvent OnDblClick;
    DragDropEvent OnDragDrop;
    DragOverEvent OnDragOver;
    StartDragEvent OnStartDrag;
    EndDragEvent OnEndDrag;

    // Live instances and the shared frame-region patterns.
    static inline int FInstance = 0;
    static inline std::array<std::optional<gdi::Bitmap>, views::kFrameRegionCount> bmFrameRgn;

protected:
    void Paint() override { PaintDesignRect(); }
    // In design mode draws the dashed frame over the control and returns true.
    bool PaintDesignRect();
    // Links a parent named in a form once the named view exists.
    void ResolveParentImage();
    virtual bool PositionChange() { return true; }
    virtual void PropertyChange() {}

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int BitmapWidth() const { return Bitmap != nullptr ? Bitmap->Width : 0; }
    int BitmapHeight() const { return Bitmap != nullptr ? Bitmap->Height : 0; }
    void FollowParentZoom();
    // Clamps (without a parent) and rounds one coordinate of the position.
    int Settle(int value, int controlExtent, int bitmapExtent);
    void Repaint(bool paint);
    template <typename T> void SetGridValue(T& field, T value);
    // Asks OnDragOver whether a drag at position may drop here.
    bool DragAccepted(QObject* source, QPointF position, DragState state);

    QString parentImageName_;
    bool designing_ = false;
};
