#pragma once
// The viewer's main window: the layered view with a ruler along its top and left edges and
// scroll bars, docks for the layers, the colour pickers and the pattern repeat view, and the
// menus. Every menu action calls a public function of the window, so that a test drives the
// window as a user would without dialogs: file names are passed in, and the question asked
// when a changed document is closed goes through an exchangeable prompt.

#include "viewer/DocumentChange.h"

#include "imaging/layers/ColourFill.h"

#include "platform/gdi/Geometry.h"

#include <QMainWindow>
#include <QMessageBox>

#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QScrollBar;
class QSpinBox;
class QTimer;
class QVLayerImage;
class QVRuler2D;

namespace viewer {

class ColourPanel;
class LayersPanel;
class RepeatPanel;
class RecoveryWriter;

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    // Asked when a changed document is about to be closed: Save, Discard or Cancel.
    using Prompt = std::function<QMessageBox::StandardButton(const QString& text)>;
    // A yes-or-no question (whether to recover an unsaved design).
    using Question = std::function<bool(const QString& text)>;

    // Zoom steps, screen pixels for bitmap pixels.
    struct Zoom {
        int in;
        int out;
    };

    explicit ViewerWindow(QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // Opens a picture or a layer file; errors are shown as messages. False when nothing was
    // opened (the previous document stays).
    bool openFile(const QString& path);
    bool saveLayerFile(const QString& path);
    bool exportPicture(const QString& path);
    // Fills the current layer from a bitmap point with the current colour and tolerance.
    bool fillAt(QPoint bitmapPoint);
    bool undo();

    void setZoom(Zoom zoom);
    Zoom zoom() const;
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void zoomActual();
    void setGridShown(bool shown);
    void setFillMode(bool on);
    bool fillMode() const;
    void setColour(gdi::ColorRef colour);
    gdi::ColorRef colour() const;
    void setTolerance(int tolerance);
    int tolerance() const;
    // Scrolls so that the bitmap point is at the view's top-left corner (as far as it goes).
    void scrollTo(QPoint bitmapPoint);

    // Replaces the close question (tests answer it without a dialog).
    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
    // Replaces the yes-or-no questions (tests answer them without a dialog).
    void setQuestion(Question question) { question_ = std::move(question); }
    // Offers the unsaved design a former run left behind; Yes opens it as a changed document,
    // No deletes it. True when it was recovered.
    bool offerRecovery();
    // Whether long loads show their progress dialog (on by default).
    void setProgressShown(bool shown) { progressShown_ = shown; }

    bool isModified() const { return modified_; }
    const QString& filePath() const { return filePath_; }
    QVLayerImage* view() const { return view_; }
    QVRuler2D* ruler() const { return ruler_; }
    LayersPanel* layersPanel() const { return layers_; }
    ColourPanel* colourPanel() const { return colours_; }
    RepeatPanel* repeatPanel() const { return repeat_; }
    QScrollBar* horizontalBar() const { return horizontal_; }
    QScrollBar* verticalBar() const { return vertical_; }
    layers::ColourFill& fillTool() { return fill_; }
    RecoveryWriter* recovery() const { return recovery_; }

    // Frames the newest fill's area on the view with the next phase of the crawling outline
    // (a timer calls it); false when there is nothing to frame.
    bool outlineFilledArea();

signals:
    // The document changed; the panels follow it through this signal alone.
    void documentChanged(QVLayerImage* view, DocumentChange change);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildActions();
    void buildDocks();
    void installView(std::unique_ptr<QVLayerImage> view);
    // Gives a view the window's looks and puts it in the ruler's view area.
    void placeView(QVLayerImage& view);
    void layoutView();
    // Shows the picture being opened, fitted, as its rows come in (painted every so often).
    void showLoading(QVLayerImage& loading, int rows);
    void viewMoved();
    void updateScrollBars();
    void updateRuler();
    void repaintView();
    void setModified(bool modified);
    void updateTitle();
    void layersChanged(bool structural);
    void markFilledArea();
    void clearFilledArea();
    // Shows a failed swap or undo write of the document once per reason.
    void reportStorageFault();
    bool askToKeepChanges();
    void openDialog();
    void saveDialog();
    void exportDialog();
    void viewMouseDown(int x, int y);
    void viewMouseMove(int x, int y);
    // Whether the key is one of the window's shortcuts.
    bool isWindowShortcut(const QKeyEvent& key) const;
    // Return and Escape in a tool box give the view the focus; the window's shortcuts go past
    // the box unless it needs the key. True when the event was handled here.
    bool toolBoxKey(QObject* box, QKeyEvent* key);

    QVLayerImage* view_ = nullptr;
    QVRuler2D* ruler_ = nullptr;
    QScrollBar* horizontal_ = nullptr;
    QScrollBar* vertical_ = nullptr;
    LayersPanel* layers_ = nullptr;
    ColourPanel* colours_ = nullptr;
    RepeatPanel* repeat_ = nullptr;
    QSpinBox* toleranceBox_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* fillAction_ = nullptr;
    QAction* gridAction_ = nullptr;
    QAction* undoAction_ = nullptr;
    QTimer* outlineTimer_ = nullptr;
    RecoveryWriter* recovery_ = nullptr;
    std::string shownStorageFault_;
    layers::ColourFill fill_;
    Prompt prompt_;
    Question question_;
    QString filePath_;
    bool modified_ = false;
    bool progressShown_ = true;
    bool syncing_ = false; // scroll bars being set from the view
    bool opening_ = false; // a file is being loaded
    // The picture being opened, shown in the document's place while it loads.
    QVLayerImage* loading_ = nullptr;
    std::chrono::steady_clock::time_point loadingPainted_;
};

} // namespace viewer
