/*
 * The viewer's main window: a ruler holding the document view, two scroll bars, docks for layers,
 * colour and pattern repeat, and menus with a tool bar. The document is a single QVLayerImage at a
 * time. installView swaps it in, routes its mouse and wheel events here, and announces it through
 * documentChanged. Each edit (fill, undo, layer change) marks the document modified, passes what
 * changed to the RecoveryWriter and checks the layers for storage faults. Zoom and position live
 * in the view; updateScrollBars and updateRuler copy them out after every move.
 */
#include "viewer/ViewerWindow.h"

#include "viewer/ColourPanel.h"
#include "viewer/Document.h"
#include "viewer/LayersPanel.h"
#include "viewer/OpenProgress.h"
#include "viewer/Recovery.h"
#include "viewer/RepeatPanel.h"
#include "viewer/SwapNotice.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/ruler/QVRuler2D.h"
#include "imaging/views/QVLayerImage.h"

#include "core/Application.h"
#include "core/Exception.h"
#include "core/PrivateFile.h"

#include "platform/imagelib/BandWriter.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <chrono>

namespace viewer {

namespace {

// Each zoom is in:out, with scale in / out, from 1/32 to 32, each step doubling the last. StepOf,
// FitZoom, zoomIn, zoomOut and the wheel all rely on this ascending order.
constexpr std::array<ViewerWindow::Zoom, 11> kZoomSteps{
    {{1, 32}, {1, 16}, {1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {8, 1}, {16, 1}, {32, 1}}};
constexpr int kRulerThick = 24;
constexpr int kOutlineMilliseconds = 150;
// How often a picture being loaded is painted again as its rows come in.
constexpr std::chrono::milliseconds kLoadPaintInterval{250};

double Scale(ViewerWindow::Zoom zoom) {
    return static_cast<double>(zoom.in) / zoom.out;
}

// The step nearest to the zoom (by scale) and its index.
std::size_t StepOf(ViewerWindow::Zoom zoom) {
    // Only a strictly smaller distance replaces best, so ties go to the lower step. A 3:1 zoom is
    // 1 away from both 2:1 and 4:1 and maps to 2:1.
    std::size_t best = 0;
    for (std::size_t i = 1; i < kZoomSteps.size(); ++i) {
        if (std::abs(Scale(kZoomSteps[i]) - Scale(zoom)) <
            std::abs(Scale(kZoomSteps[best]) - Scale(zoom))) {
            best = i;
        }
    }
    return best;
}

// The largest zoom step that shows the whole picture of the view (small pictures are zoomed
// in).
ViewerWindow::Zoom FitZoom(const QVLayerImage& view) {
    // Steps ascend, so the last one that fits wins; if none fits, 1:32 stays. Example: a 4000 ×
    // 3000 picture in an 800 × 600 view fails at 1:4 (4000 > 3200) and fits at 1:8 (4000 ≤ 6400,
    // 3000 ≤ 4800). The products are 64-bit so that large pictures do not overflow.
    ViewerWindow::Zoom chosen = kZoomSteps.front();
    for (const ViewerWindow::Zoom step : kZoomSteps) {
        if (std::int64_t{view.CurrentWidth()} * step.in <= std::int64_t{view.width()} * step.out &&
            std::int64_t{view.CurrentHeight()} * step.in <=
                std::int64_t{view.height()} * step.out) {
            chosen = step;
        }
    }
    return chosen;
}

// Runs an edit of the document; an exception (memory running out, most likely) becomes a
// message instead of ending the program.
// The progress of an export, band by band, in a dialog whose Cancel stops it at the next band.
class ExportProgress : public StorageProgress {
public:
    ExportProgress(QWidget* parent, const QString& fileName, bool shown) {
        // Without a dialog the object still forwards positions and processes messages, but nothing
        // can set cancelled_. The dialog is window-modal and appears only after 400 ms.
        if (shown) {
            dialog_ = std::make_unique<QProgressDialog>(QObject::tr("Exporting %1 …").arg(fileName),
                                                        QObject::tr("Cancel"), 0, 1, parent);
            dialog_->setObjectName(QStringLiteral("exportProgress"));
            dialog_->setWindowModality(Qt::WindowModal);
            dialog_->setMinimumDuration(400);
            QObject::connect(dialog_.get(), &QProgressDialog::canceled,
                             [this] { cancelled_ = true; });
        }
    }
    void SetMax(int maximum) override {
        if (dialog_) {
            // At least 1, so a count of 0 still gives the dialog a range of 0 to 1.
            dialog_->setMaximum(std::max(maximum, 1));
        }
    }
    void SetPosition(int position) override {
        if (dialog_) {
            dialog_->setValue(std::min(position, dialog_->maximum()));
        }
        // Processing messages here is what lets a Cancel click reach cancelled_. The EAbort thrown
        // next leaves the export at the current band and is caught in exportPicture.
        core::Application::ProcessMessages();
        if (cancelled_) {
            throw core::EAbort("export cancelled");
        }
    }
    void Close() override {
        if (dialog_) {
            dialog_->reset();
        }
    }

private:
    std::unique_ptr<QProgressDialog> dialog_;
    bool cancelled_ = false;
};

// Whether a focused box needs a key that is also one of the window's shortcuts: a free-text box
// keeps the text typed into it, a number box only what can be part of a number (a letter such
// as F is the window's).
bool BoxNeedsKey(const QObject& box, const QKeyEvent& key) {
    // A key with Ctrl, Alt or Meta held is never kept by a box.
    if ((key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) {
        return false;
    }
    const QString text = key.text();
    if (text.isEmpty() || !text.front().isPrint()) {
        return false;
    }
    const bool number = qobject_cast<const QAbstractSpinBox*>(&box) != nullptr ||
                        qobject_cast<const QAbstractSpinBox*>(box.parent()) != nullptr;
    // Example: in the tolerance spin box, F goes to the window (fill mode) while digits stay in
    // the box, and a QLineEdit keeps every printable key. The parent is checked too, since the key
    // may be watched on a spin box's inner editor.
    return !number || !text.front().isLetter();
}

// The bitmap coordinate a zoom keeps at the view's middle: the one shown there, kept inside the
// picture; the picture's own middle when all of it is in view (it then lies beside the view's
// middle).
int KeptCentre(int position, int control, int picture, ViewerWindow::Zoom zoom) {
    // visible is the number of bitmap pixels the control spans. With a control 800 wide at 1:2 it
    // spans 1600, so a picture 1000 wide fits and 500 is kept. At 2:1 it spans 400, so from
    // position 0 the kept point is 0 + 400 · 1 / 2 = 200.
    const std::int64_t visible = std::int64_t{control} * zoom.out / zoom.in;
    if (visible >= picture) {
        return picture / 2;
    }
    const std::int64_t centre = position + std::int64_t{control / 2} * zoom.out / zoom.in;
    return static_cast<int>(std::clamp<std::int64_t>(centre, 0, std::max(picture - 1, 0)));
}

// Only std::exception is caught; the body's own boolean passes through unchanged.
template <typename Body> bool Guarded(Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        core::Application::ShowMessage(std::string("The operation failed: ") + error.what());
        return false;
    }
}

} // namespace

ViewerWindow::ViewerWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("viewerWindow"));
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("canvasArea"));
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    ruler_ = new QVRuler2D(area);
    ruler_->setObjectName(QStringLiteral("ruler"));
    ruler_->SetThick(kRulerThick);
    ruler_->setMinimumSize(200, 200);
    ruler_->installEventFilter(this);
    horizontal_ = new QScrollBar(Qt::Horizontal, area);
    horizontal_->setObjectName(QStringLiteral("horizontalBar"));
    vertical_ = new QScrollBar(Qt::Vertical, area);
    vertical_->setObjectName(QStringLiteral("verticalBar"));
    grid->addWidget(ruler_, 0, 0);
    grid->addWidget(vertical_, 0, 1);
    grid->addWidget(horizontal_, 1, 0);
    setCentralWidget(area);
    // syncing_ is true while updateScrollBars sets the bars, so values set by the code do not move
    // the view a second time.
    connect(horizontal_, &QScrollBar::valueChanged, this, [this](int value) {
        if (!syncing_ && view_ != nullptr) {
            view_->SetPositionX(value);
            viewMoved();
        }
    });
    connect(vertical_, &QScrollBar::valueChanged, this, [this](int value) {
        if (!syncing_ && view_ != nullptr) {
            view_->SetPositionY(value);
            viewMoved();
        }
    });
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    statusBar()->addWidget(status_, 1);
    outlineTimer_ = new QTimer(this);
    outlineTimer_->setInterval(kOutlineMilliseconds);
    connect(outlineTimer_, &QTimer::timeout, this, &ViewerWindow::outlineFilledArea);
    // The save-or-discard and yes-or-no dialogs go through these members; askToKeepChanges and
    // offerRecovery call them. Save and Yes are the defaults.
    prompt_ = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                     QMessageBox::Save);
    };
    question_ = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };
    // Created before installView, which calls recovery_->setDocument as its first step.
    recovery_ = new RecoveryWriter(core::PrivateFile::TemporaryDirectory(), this);
    recovery_->OnError = [](const std::string& error) { core::Application::ShowMessage(error); };
    buildDocks();
    buildActions();
    // The tool boxes hand the window its shortcuts and the focus back to the view.
    for (QAbstractSpinBox* box : findChildren<QAbstractSpinBox*>()) {
        box->installEventFilter(this);
    }
    for (QLineEdit* box : findChildren<QLineEdit*>()) {
        box->installEventFilter(this);
    }
    // The window starts with a blank 640 × 480, 24-bit, one-layer document named Background.
    auto blank = std::make_unique<QVLayerImage>();
    blank->Create(640, 480, 24, 0xFFFFFF, {});
    blank->Layer(0).Name = tr("Background").toStdString();
    installView(std::move(blank));
    // installView has just detached the writer; from here it guards the blank document, which has
    // no file name.
    recovery_->setDocument(view_, {}, RecoveryWriter::Origin::Own);
    resize(1100, 760);
    updateTitle();
}

ViewerWindow::~ViewerWindow() = default;

void ViewerWindow::buildDocks() {
    const auto dock = [this](const char* name, const QString& title, QWidget* content,
                             Qt::DockWidgetArea side) {
        auto* made = new QDockWidget(title, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setWidget(content);
        addDockWidget(side, made);
        return made;
    };
    layers_ = new LayersPanel(this);
    colours_ = new ColourPanel(this);
    repeat_ = new RepeatPanel(this);
    dock("layersDock", tr("Layers"), layers_, Qt::RightDockWidgetArea);
    dock("colourDock", tr("Colour"), colours_, Qt::LeftDockWidgetArea);
    dock("repeatDock", tr("Pattern repeat"), repeat_, Qt::RightDockWidgetArea);
    // Layer edits from the panel come back through layersChanged. documentChanged reaches both
    // panels in the order of these connections.
    connect(layers_, &LayersPanel::layersChanged, this, &ViewerWindow::layersChanged);
    connect(this, &ViewerWindow::documentChanged, layers_, &LayersPanel::documentChanged);
    connect(this, &ViewerWindow::documentChanged, repeat_, &RepeatPanel::documentChanged);
}

void ViewerWindow::buildActions() {
    const auto action = [this](QMenu* menu, const char* name, const QString& text,
                               const QKeySequence& keys, auto slot) {
        auto* made = new QAction(text, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setShortcut(keys);
        connect(made, &QAction::triggered, this, slot);
        menu->addAction(made);
        return made;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    action(file, "actionOpen", tr("&Open…"), QKeySequence::Open, [this] { openDialog(); });
    action(file, "actionSave", tr("&Save as layer file…"), QKeySequence::Save,
           [this] { saveDialog(); });
    action(file, "actionExport", tr("&Export…"), QKeySequence(tr("Ctrl+E")),
           [this] { exportDialog(); });
    file->addSeparator();
    action(file, "actionQuit", tr("&Quit"), QKeySequence::Quit, [this] { close(); });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    undoAction_ =
        action(edit, "actionUndo", tr("&Undo fill"), QKeySequence::Undo, [this] { undo(); });
    // Starts disabled; fillAt, undo and installView set it from the fill history.
    undoAction_->setEnabled(false);
    fillAction_ = action(edit, "actionFillMode", tr("&Fill mode"), QKeySequence(tr("F")),
                         [this](bool on) { setFillMode(on); });
    fillAction_->setCheckable(true);

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    QAction* in = action(viewMenu, "actionZoomIn", tr("Zoom &in"), QKeySequence::ZoomIn,
                         [this] { zoomIn(); });
    // Ctrl+= too: the same key as + without Shift on most keyboards.
    in->setShortcuts({QKeySequence(QKeySequence::ZoomIn), QKeySequence(tr("Ctrl+="))});
    action(viewMenu, "actionZoomOut", tr("Zoom &out"), QKeySequence::ZoomOut,
           [this] { zoomOut(); });
    action(viewMenu, "actionZoomFit", tr("&Fit"), QKeySequence(tr("Ctrl+0")),
           [this] { zoomToFit(); });
    action(viewMenu, "actionZoomActual", tr("&1:1"), QKeySequence(tr("Ctrl+1")),
           [this] { zoomActual(); });
    gridAction_ = action(viewMenu, "actionGrid", tr("&Grid"), QKeySequence(tr("Ctrl+G")),
                         [this](bool on) { setGridShown(on); });
    gridAction_->setCheckable(true);
    viewMenu->addSeparator();
    // The docks exist by now because buildDocks ran first; their toggle actions let a closed dock
    // be shown again.
    for (QDockWidget* dock : findChildren<QDockWidget*>()) {
        viewMenu->addAction(dock->toggleViewAction());
    }

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    action(help, "actionAbout", tr("&About Quorda Viewer"), QKeySequence(),
           [] { core::Application::ShowMessage(AboutText().toStdString()); });

    QToolBar* tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("toolBar"));
    tools->addAction(fillAction_);
    tools->addWidget(new QLabel(tr(" Tolerance "), tools));
    toleranceBox_ = new QSpinBox(tools);
    toleranceBox_->setObjectName(QStringLiteral("toleranceBox"));
    toleranceBox_->setRange(0, 255);
    toleranceBox_->setToolTip(
        tr("How far each of red, green and blue may differ from the clicked colour"));
    tools->addWidget(toleranceBox_);
    tools->addSeparator();
    tools->addAction(gridAction_);
    // The tool bar reuses the View menu's zoom actions, found by object name, so keys, menu and
    // buttons share one action.
    for (const char* name :
         {"actionZoomIn", "actionZoomOut", "actionZoomFit", "actionZoomActual"}) {
        tools->addAction(findChild<QAction*>(QString::fromLatin1(name)));
    }
}

void ViewerWindow::installView(std::unique_ptr<QVLayerImage> view) {
    // The copy being written reads the old layers: it stops before they go.
    recovery_->setDocument(nullptr, {}, RecoveryWriter::Origin::Own);
    fill_.Clear();
    outlineTimer_->stop();
    if (view_ != nullptr) {
        // The panels hear Closed while the old view is still alive.
        emit documentChanged(view_, DocumentChange::Closed);
        view_->removeEventFilter(this);
        // Owned by the ruler as its Qt child until now.
        std::unique_ptr<QVLayerImage> old(view_);
        view_ = nullptr;
    }
    // Ownership passes to the ruler through placeView's setParent, so Qt deletes the view along
    // with the ruler.
    view_ = view.release();
    placeView(*view_); // the ruler owns it from here on
    view_->setObjectName(QStringLiteral("layerView"));
    view_->setMouseTracking(true);
    // A click on the picture takes the keyboard focus from the tool boxes.
    view_->setFocusPolicy(Qt::StrongFocus);
    view_->installEventFilter(this);
    // Only the left button can fill; any mouse move updates the ruler mark and the status text.
    view_->OnMouseDown = [this](widgets::GraphicControl&, widgets::MouseButton button,
                                widgets::ShiftState, int x, int y) {
        if (button == widgets::MouseButton::Left) {
            viewMouseDown(x, y);
        }
    };
    view_->OnMouseMove = [this](widgets::GraphicControl&, widgets::ShiftState, int x, int y) {
        viewMouseMove(x, y);
    };
    view_->SetPosition();
    view_->show();
    emit documentChanged(view_, DocumentChange::Opened);
    // One paint, fitted (a picture shown while it loaded is fitted already).
    if (view_->CurrentWidth() >= 1) {
        zoomToFit();
    } else {
        viewMoved();
    }
    // fill_.Clear() above emptied the history, so Undo is turned off.
    undoAction_->setEnabled(false);
    view_->setFocus(Qt::OtherFocusReason);
}

void ViewerWindow::placeView(QVLayerImage& view) {
    // Used both for the document and for a picture shown while it loads. The view sits inside the
    // ruler's bands at the left and top, at least 1 × 1 in size, and its grid follows the Grid
    // action.
    view.setParent(ruler_);
    view.SetColor(gdi::RGB(128, 128, 128));
    view.SetGridColor(gdi::RGB(192, 192, 192));
    view.SetGridMarkColor(gdi::RGB(255, 0, 0));
    view.SetGridMark(10);
    view.Grid = gridAction_ != nullptr && gridAction_->isChecked();
    const int t = ruler_->Thick();
    view.setGeometry(t, t, std::max(ruler_->width() - t, 1), std::max(ruler_->height() - t, 1));
}

// Called from the event filter when the ruler is resized.
void ViewerWindow::layoutView() {
    if (view_ == nullptr) {
        return;
    }
    const int t = ruler_->Thick();
    view_->setGeometry(t, t, std::max(ruler_->width() - t, 1), std::max(ruler_->height() - t, 1));
    view_->SetPosition();
    updateScrollBars();
    updateRuler();
    repaintView();
}

void ViewerWindow::viewMoved() {
    updateScrollBars();
    updateRuler();
    repaintView();
}

void ViewerWindow::updateScrollBars() {
    syncing_ = true;
    // visible is control · out / in, capped at the picture; the bar ranges over picture − visible.
    // Example: a picture 3000 wide in a 600-wide control at 1:2 gives visible 1200, range 0 to
    // 1800, page 1200 and a single step of 120.
    const auto setBar = [](QScrollBar* bar, int control, int picture, int position, Zoom zoom) {
        const auto visible = static_cast<int>(
            std::min<std::int64_t>(std::int64_t{control} * zoom.out / zoom.in, picture));
        bar->setRange(0, std::max(picture - visible, 0));
        bar->setPageStep(std::max(visible, 1));
        bar->setSingleStep(std::max(visible / 10, 1));
        bar->setValue(position);
    };
    if (view_ != nullptr) {
        const Zoom z = zoom();
        setBar(horizontal_, view_->width(), view_->CurrentWidth(), view_->PositionX, z);
        setBar(vertical_, view_->height(), view_->CurrentHeight(), view_->PositionY, z);
    }
    syncing_ = false;
}

void ViewerWindow::updateRuler() {
    if (view_ == nullptr) {
        return;
    }
    ruler_->SetZoom(Scale(zoom()));
    ruler_->SetStartX(view_->PositionX);
    ruler_->SetStartY(view_->PositionY);
}

void ViewerWindow::repaintView() {
    if (view_ == nullptr) {
        return;
    }
    // RepaintAll makes the view draw everything rather than only the tiles marked as changed.
    view_->RepaintAll = true;
    static_cast<widgets::GraphicControl*>(view_)->Repaint();
    view_->update();
}

ViewerWindow::Zoom ViewerWindow::zoom() const {
    // Without a view the zoom reads as 1:1.
    return view_ != nullptr ? Zoom{view_->ZoomIn, view_->ZoomOut} : Zoom{1, 1};
}

void ViewerWindow::setZoom(Zoom zoom) {
    // A zoom with a part below 1 is ignored.
    if (view_ == nullptr || zoom.in < 1 || zoom.out < 1) {
        return;
    }
    const Zoom before = this->zoom();
    // The kept point is computed with the old zoom, before SetZoom changes it.
    const int centreX = KeptCentre(view_->PositionX, view_->width(), view_->CurrentWidth(), before);
    const int centreY =
        KeptCentre(view_->PositionY, view_->height(), view_->CurrentHeight(), before);
    // Example: kept x 200 with a view 800 wide at a new zoom of 4:1 gives position 200 − 400 · 1 /
    // 4 = 100.
    view_->SetZoom(zoom.in, zoom.out, nullptr);
    // The kept point back at the middle; the view settles the position so that it shows as
    // much of the picture as it can.
    view_->SetPosition(
        static_cast<int>(centreX - std::int64_t{view_->width() / 2} * zoom.out / zoom.in),
        static_cast<int>(centreY - std::int64_t{view_->height() / 2} * zoom.out / zoom.in));
    viewMoved();
    status_->setText(tr("Zoom %1:%2").arg(zoom.in).arg(zoom.out));
}

void ViewerWindow::zoomIn() {
    // Clamped at the last step, just as zoomOut stops at the first.
    setZoom(kZoomSteps[std::min(StepOf(zoom()) + 1, kZoomSteps.size() - 1)]);
}

void ViewerWindow::zoomOut() {
    const std::size_t step = StepOf(zoom());
    setZoom(kZoomSteps[step > 0 ? step - 1 : 0]);
}

void ViewerWindow::zoomActual() {
    setZoom({1, 1});
}

void ViewerWindow::zoomToFit() {
    if (view_ == nullptr || view_->CurrentWidth() < 1) {
        return;
    }
    const Zoom chosen = FitZoom(*view_);
    view_->SetZoom(chosen.in, chosen.out, nullptr);
    // Fitting always starts from the picture's top-left corner.
    view_->SetPosition(0, 0);
    viewMoved();
    status_->setText(tr("Zoom %1:%2").arg(chosen.in).arg(chosen.out));
}

void ViewerWindow::scrollTo(QPoint bitmapPoint) {
    if (view_ != nullptr) {
        view_->SetPosition(bitmapPoint.x(), bitmapPoint.y());
        viewMoved();
    }
}

void ViewerWindow::setGridShown(bool shown) {
    // Setting the check only when it differs keeps the menu in step when the method is called
    // directly, as TakeScreenshot does.
    if (gridAction_->isChecked() != shown) {
        gridAction_->setChecked(shown);
    }
    if (view_ != nullptr) {
        view_->SetGrid(shown);
        repaintView();
    }
}

void ViewerWindow::setFillMode(bool on) {
    if (fillAction_->isChecked() != on) {
        fillAction_->setChecked(on);
    }
    if (view_ != nullptr) {
        // Only the cursor changes here; viewMouseDown reads fillMode at each click.
        view_->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
    }
}

bool ViewerWindow::fillMode() const {
    return fillAction_->isChecked();
}

void ViewerWindow::setColour(gdi::ColorRef colour) {
    colours_->setColour(colour);
}

gdi::ColorRef ViewerWindow::colour() const {
    return colours_->colour();
}

void ViewerWindow::setTolerance(int tolerance) {
    toleranceBox_->setValue(tolerance);
}

int ViewerWindow::tolerance() const {
    return toleranceBox_->value();
}

bool ViewerWindow::openFile(const QString& path) {
    // The progress reports let events through: an open asked for meanwhile waits its turn.
    if (opening_ || !askToKeepChanges()) {
        return false;
    }
    // For a picture file the warning comes from its header before loading; for a layer file it is
    // computed afterwards from the loaded layers.
    std::optional<std::string> swapWarning = SwapWarningForPicture(path.toStdString());
    OpenProgress progress(this, QFileInfo(path).fileName(), progressShown_);
    LoadOutcome outcome;
    {
        opening_ = true;
        // LoadDocument calls this with the picture being loaded and the rows loaded so far.
        const auto shown = [this](QVLayerImage& loading, int rows) { showLoading(loading, rows); };
        outcome = LoadDocument(path.toStdString(), &progress, shown);
        opening_ = false;
    }
    progress.Close();
    if (loading_ != nullptr) {
        // The picture shown while it loaded is gone unless it loaded: the document is back.
        loading_ = nullptr;
        if (outcome.status != LoadStatus::Loaded && view_ != nullptr) {
            view_->show();
            repaintView();
        }
    }
    if (outcome.status == LoadStatus::Cancelled) {
        status_->setText(tr("Opening %1 was cancelled.").arg(path));
        return false;
    }
    // Any status other than Loaded or Cancelled is a failure, and outcome.error is shown.
    if (outcome.status != LoadStatus::Loaded || !outcome.view) {
        core::Application::ShowMessage(outcome.error);
        return false;
    }
    installView(std::move(outcome.view));
    filePath_ = path;
    setModified(false);
    // installView detached the writer; the new document is attached with its own path as an own
    // document.
    recovery_->setDocument(view_, path.toStdString(), RecoveryWriter::Origin::Own);
    status_->setText(tr("%1: %2 × %3, %4 layer(s)")
                         .arg(QFileInfo(path).fileName())
                         .arg(view_->CurrentWidth())
                         .arg(view_->CurrentHeight())
                         .arg(view_->LayerCount()));
    // Only when the header gave no warning and the file is a layer file.
    if (!swapWarning && qvl::IsLayerFile(path.toStdString())) {
        swapWarning = SwapWarningForStack(*view_);
    }
    if (swapWarning) {
        status_->setText(status_->text() + QStringLiteral(" ") +
                         QString::fromStdString(*swapWarning));
    }
    // The load succeeded but some parts could not be read; the user is told both in the status bar
    // and in a message.
    if (!outcome.damage.empty()) {
        status_->setText(status_->text() + tr(", damaged parts shown blank"));
        core::Application::ShowMessage(DamageMessage(path.toStdString(), outcome.damage));
    }
    reportStorageFault();
    return true;
}

void ViewerWindow::showLoading(QVLayerImage& loading, int rows) {
    const auto now = std::chrono::steady_clock::now();
    // A new picture takes the view's place. The cleared loadingPainted_ makes its first paint draw
    // everything.
    if (loading_ != &loading) {
        // The first rows: the picture takes the document's place, fitted, until it is loaded
        // (the document comes back if it is not).
        loading_ = &loading;
        loadingPainted_ = {};
        placeView(loading);
        const Zoom fit = FitZoom(loading);
        loading.SetZoom(fit.in, fit.out, nullptr);
        loading.SetPosition(0, 0);
        if (view_ != nullptr) {
            view_->hide();
        }
        loading.show();
    } else if (now - loadingPainted_ < kLoadPaintInterval) {
        return;
    }
    if (rows >= loading.CurrentHeight()) {
        return; // loaded: the window paints it as its document next
    }
    // After the first paint only the tiles loaded since are drawn again.
    loading.RepaintAll = loadingPainted_ == std::chrono::steady_clock::time_point{};
    loadingPainted_ = now;
    static_cast<widgets::GraphicControl&>(loading).Repaint();
    loading.update();
}

bool ViewerWindow::offerRecovery() {
    const std::optional<FoundRecovery> found = recovery_->found();
    // Nothing to offer means no prompt, and any files stay as they are.
    if (!found) {
        return false;
    }
    const QString when = QLocale().toString(found->written, QLocale::ShortFormat);
    if (!question_(tr("Recover the unsaved design from %1?").arg(when))) {
        // Declined: the copy and its companion are deleted.
        recovery_->removeFiles();
        return false;
    }
    // The recovered copy loads without a progress reporter or a live preview.
    LoadOutcome outcome = LoadDocument(found->design, nullptr);
    if (outcome.status != LoadStatus::Loaded || !outcome.view) {
        // Kept for another attempt (until this run keeps a design of its own there).
        core::Application::ShowMessage("The unsaved design cannot be recovered. " + outcome.error);
        return false;
    }
    installView(std::move(outcome.view));
    filePath_ = QString::fromStdString(found->originalPath);
    // The recovered design counts as modified, so closing it asks to save. filePath_ becomes the
    // document's own name, which is empty for a new design, so the title reads Untitled.
    setModified(true);
    recovery_->setDocument(view_, found->originalPath, RecoveryWriter::Origin::Recovered);
    status_->setText(tr("The unsaved design from %1 was recovered.").arg(when));
    return true;
}

bool ViewerWindow::saveLayerFile(const QString& path) {
    return Guarded([&] {
        if (view_ == nullptr) {
            return false;
        }
        std::string error;
        if (!SaveLayerFile(*view_, path.toStdString(), error)) {
            core::Application::ShowMessage(error);
            return false;
        }
        filePath_ = path;
        setModified(false);
        // Once the design is saved nothing is left to recover, so the copy is removed.
        recovery_->discard();
        return true;
    });
}

bool ViewerWindow::exportPicture(const QString& path) {
    return Guarded([&] {
        if (view_ == nullptr) {
            return false;
        }
        ExportProgress progress(this, QFileInfo(path).fileName(), progressShown_);
        std::string error;
        try {
            if (!ExportPicture(*view_, path.toStdString(), &progress, error)) {
                core::Application::ShowMessage(error);
                return false;
            }
        } catch (const core::EAbort&) {
            return false; // cancelled: the partial file is gone
        }
        return true;
    });
}

bool ViewerWindow::fillAt(QPoint bitmapPoint) {
    return Guarded([&] {
        if (view_ == nullptr) {
            return false;
        }
        // The fill takes the colour panel's colour and the tolerance box's value at the time of
        // the click.
        const layers::FillResult result =
            fill_.Fill(*view_, {bitmapPoint.x(), bitmapPoint.y()}, colour(), tolerance());
        // A reported error is shown even when something was filled.
        if (!result.error.empty()) {
            core::Application::ShowMessage(result.error);
        }
        if (!result.filled) {
            return false;
        }
        setModified(true);
        // Only the changed rectangle is reported, so the writer can tell which tiles a copy must
        // encode again.
        recovery_->pixelsChanged(result.changed);
        undoAction_->setEnabled(fill_.CanUndo());
        markFilledArea();
        repaintView();
        emit documentChanged(view_, DocumentChange::Pixels);
        reportStorageFault();
        return true;
    });
}

bool ViewerWindow::undo() {
    return Guarded([&] {
        if (view_ == nullptr || !fill_.CanUndo()) {
            return false;
        }
        gdi::Rect changed{};
        // Even when the undo fails, the rectangle it reports and the modified flag are passed on.
        const bool ok = fill_.UndoLast(*view_, changed);
        if (!ok) {
            core::Application::ShowMessage(tr("The fill cannot be undone.").toStdString());
        }
        clearFilledArea();
        setModified(true);
        recovery_->pixelsChanged(changed);
        undoAction_->setEnabled(fill_.CanUndo());
        repaintView();
        emit documentChanged(view_, DocumentChange::Undone);
        reportStorageFault();
        return ok;
    });
}

// Turns the last filled area into a region on the current bitmap's mask and starts the outline
// timer, which calls outlineFilledArea every 150 ms.
void ViewerWindow::markFilledArea() {
    TUnionBitmap* current = view_->CurrentBitmap;
    const QVBitmap& area = fill_.LastArea();
    const gdi::Rect& rect = fill_.LastChanged();
    if (current == nullptr || area.Data == nullptr) {
        return;
    }
    // The filled pixels as runs of each row: the region the outline frames.
    std::vector<gdi::Rect> runs;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* bits = area.Data + static_cast<std::int64_t>(y) * area.BytesPerLine;
        int x = rect.left;
        while (x < rect.right) {
            // Bits are read most significant first. A row byte 0b01110000 at x 0 to 7 gives a run
            // from x 1 up to, but not including, x 4.
            while (x < rect.right && (bits[x / 8] & (0x80 >> (x % 8))) == 0) {
                ++x;
            }
            const int start = x;
            while (x < rect.right && (bits[x / 8] & (0x80 >> (x % 8))) != 0) {
                ++x;
            }
            if (x > start) {
                runs.push_back({start, y, x, y + 1});
            }
        }
    }
    // The runs are written into the current bitmap's mask, which EnsureMask provides.
    current->EnsureMask().SetRegion(gdi::Region::FromRects(runs), 1);
    outlineTimer_->start();
}

void ViewerWindow::clearFilledArea() {
    outlineTimer_->stop();
    if (view_ != nullptr && view_->CurrentBitmap != nullptr && view_->CurrentBitmap->Mask) {
        view_->CurrentBitmap->Mask->GetRegion(true);
    }
}

bool ViewerWindow::outlineFilledArea() {
    return view_ != nullptr && view_->OutlineBitmapRgn(true);
}

void ViewerWindow::layersChanged(bool structural) {
    // A structural change drops the fill history and the marked area and turns off Undo; selecting
    // or showing a layer keeps them.
    if (structural) {
        fill_.Clear();
        clearFilledArea();
        undoAction_->setEnabled(false);
    }
    // Showing, hiding and selecting layers change what is saved too.
    setModified(true);
    recovery_->layersChanged(structural);
    repaintView();
    emit documentChanged(view_, DocumentChange::Layers);
    reportStorageFault();
}

void ViewerWindow::reportStorageFault() {
    if (view_ == nullptr) {
        return;
    }
    const std::optional<std::string> fault = StorageFaultOf(*view_);
    // Each fault is shown once. shownStorageFault_ holds the last text shown, so only a different
    // text is shown again.
    if (fault && *fault != shownStorageFault_) {
        shownStorageFault_ = *fault;
        status_->setText(QString::fromStdString(*fault));
        core::Application::ShowMessage(*fault);
    }
}

void ViewerWindow::setModified(bool modified) {
    modified_ = modified;
    updateTitle();
}

void ViewerWindow::updateTitle() {
    // For example, "picture.png *" when modified, or "Untitled" without a path.
    const QString name = filePath_.isEmpty() ? tr("Untitled") : QFileInfo(filePath_).fileName();
    setWindowTitle(QStringLiteral("%1%2 — Quorda Viewer")
                       .arg(name, modified_ ? QStringLiteral(" *") : QString()));
}

bool ViewerWindow::askToKeepChanges() {
    if (!modified_) {
        return true;
    }
    const QMessageBox::StandardButton answer =
        prompt_(tr("The picture has unsaved changes. Save them as a layer file?"));
    // Discard goes on without saving; Cancel, or closing the dialog, stops the open or close.
    if (answer == QMessageBox::Discard) {
        return true;
    }
    if (answer != QMessageBox::Save) {
        return false;
    }
    QString target = filePath_;
    // The current path is reused only when it is already a layer file. Otherwise a .qvl name is
    // asked for, and an empty answer cancels.
    if (!qvl::IsLayerFile(target.toStdString())) {
        target = QFileDialog::getSaveFileName(this, tr("Save as layer file"),
                                              QFileInfo(filePath_).completeBaseName() +
                                                  QStringLiteral(".qvl"),
                                              tr("Layer files (*.qvl)"));
        if (target.isEmpty()) {
            return false;
        }
    }
    // The open or close goes ahead only if the save succeeded.
    return saveLayerFile(target);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    if (askToKeepChanges()) {
        outlineTimer_->stop();
        // Saved or dropped: nothing is left to recover.
        recovery_->discard();
        event->accept();
    } else {
        event->ignore();
    }
}

bool ViewerWindow::isWindowShortcut(const QKeyEvent& key) const {
    // Both the pressed keys and the same keys without Shift are matched against every action's
    // shortcuts.
    const QKeySequence pressed(key.keyCombination());
    // Ctrl++ arrives as Ctrl+Shift++ on keyboards where + needs Shift.
    const QKeySequence unshifted(
        QKeyCombination(key.modifiers() & ~Qt::ShiftModifier, static_cast<Qt::Key>(key.key())));
    for (const QAction* action : findChildren<QAction*>()) {
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (shortcut == pressed || shortcut == unshifted) {
                return true;
            }
        }
    }
    return false;
}

bool ViewerWindow::toolBoxKey(QObject* box, QKeyEvent* key) {
    if (key->type() == QEvent::ShortcutOverride) {
        // Left unaccepted, the override lets the window's shortcut run instead of the box's
        // own use of the key (Ctrl+Z undoing its text, Ctrl+E moving its cursor).
        if (isWindowShortcut(*key) && !BoxNeedsKey(*box, *key)) {
            key->ignore();
            return true;
        }
        return false;
    }
    if (key->type() == QEvent::KeyPress &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
         key->key() == Qt::Key_Escape)) {
        // The box takes its value first, then the view has the keys again.
        box->event(key);
        if (view_ != nullptr) {
            view_->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
    return false;
}

bool ViewerWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        (qobject_cast<QAbstractSpinBox*>(watched) != nullptr ||
         qobject_cast<QLineEdit*>(watched) != nullptr)) {
        return toolBoxKey(watched, static_cast<QKeyEvent*>(event));
    }
    if (watched == ruler_ && event->type() == QEvent::Resize) {
        layoutView();
    } else if (watched == view_ && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // A horizontal-only wheel falls through to the default handling.
        if (wheel->angleDelta().y() == 0 || view_ == nullptr) {
            return false;
        }
        const QPointF at = wheel->position();
        // The cursor's position in the view goes to SetZoom as the zoom's centre, unlike setZoom,
        // which keeps the view's middle.
        const gdi::Point centre{static_cast<int>(at.x()), static_cast<int>(at.y())};
        const std::size_t step = StepOf(zoom());
        const Zoom next = wheel->angleDelta().y() > 0
                              ? kZoomSteps[std::min(step + 1, kZoomSteps.size() - 1)]
                              : kZoomSteps[step > 0 ? step - 1 : 0];
        view_->SetZoom(next.in, next.out, &centre);
        viewMoved();
        status_->setText(tr("Zoom %1:%2").arg(next.in).arg(next.out));
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void ViewerWindow::viewMouseDown(int x, int y) {
    if (fillMode() && view_ != nullptr) {
        // Control coordinates are turned into bitmap coordinates before filling.
        fillAt({view_->CanvasToBitmapX(x), view_->CanvasToBitmapY(y)});
    }
}

void ViewerWindow::viewMouseMove(int x, int y) {
    if (view_ == nullptr) {
        return;
    }
    const int bx = view_->CanvasToBitmapX(x);
    const int by = view_->CanvasToBitmapY(y);
    ruler_->PositionBar({bx, by});
    status_->setText(tr("%1, %2").arg(bx).arg(by));
}

void ViewerWindow::openDialog() {
    // The dialog starts in the current file's directory.
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a picture or layer file"), QFileInfo(filePath_).path(),
        tr("Pictures and layer files (*.qvl *.png *.bmp *.jpg *.jpeg *.tif *.tiff *.gif "
           "*.webp);;All files (*)"));
    if (!path.isEmpty()) {
        openFile(path);
    }
}

void ViewerWindow::saveDialog() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save as layer file"),
        QFileInfo(filePath_).path() + QStringLiteral("/") +
            QFileInfo(filePath_).completeBaseName() + QStringLiteral(".qvl"),
        tr("Layer files (*.qvl)"));
    if (!path.isEmpty()) {
        saveLayerFile(path);
    }
}

void ViewerWindow::exportDialog() {
    const QString pngFilter = tr("PNG pictures (*.png)");
    const QString tiffFilter = tr("TIFF pictures (*.tif *.tiff)");
    const QString bmpFilter = tr("BMP pictures (*.bmp)");
    QString chosen = pngFilter;
    QString path = QFileDialog::getSaveFileName(
        this, tr("Export"),
        QFileInfo(filePath_).path() + QStringLiteral("/") +
            QFileInfo(filePath_).completeBaseName() + QStringLiteral(".png"),
        pngFilter + QStringLiteral(";;") + tiffFilter + QStringLiteral(";;") + bmpFilter, &chosen);
    if (path.isEmpty()) {
        return;
    }
    // The format follows the name; a name without one of ours takes the chosen filter's.
    if (!imagelib::FormatForFileName(path.toStdString())) {
        path += chosen == tiffFilter  ? QStringLiteral(".tif")
                : chosen == bmpFilter ? QStringLiteral(".bmp")
                                      : QStringLiteral(".png");
    }
    exportPicture(path);
}

} // namespace viewer
