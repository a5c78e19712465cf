#pragma once
// The sending dialog: shown while the order mail goes out, "Sending..." beside an animation.
// It has no buttons and no close box; the order window creates and destroys it.

#include <QWidget>

class QLabel;
class TGIFAnimator;

class TSending : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize ClientSize{280, 75};

    // A window of its own, kept above owner. The creator owns it: a Qt child window would be
    // disabled together with the order window, which stays disabled while the dialog shows.
    explicit TSending(QWidget* owner);
    ~TSending() override;

    QLabel* send{};
    TGIFAnimator* GIFAnimator1{};
};

// The sending dialog while it exists.
extern TSending* Sending;
