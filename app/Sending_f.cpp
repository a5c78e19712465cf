#include "app/Sending_f.h"

#include "app/Controls.h"
#include "core/MemoryStream.h"
#include "gif/Gifctrl.h"

#include <QFile>
#include <QFont>
#include <QLabel>
#include <QWindow>

TSending* Sending = nullptr;

namespace {

QFont DialogFont(int pixelHeight) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

// The animation stored with the dialog: a 32-bit byte count, then the GIF file.
void LoadAnimation(TGIFImage& image) {
    QFile resource(QStringLiteral(":/app/sending.gifdata"));
    if (!resource.open(QIODevice::ReadOnly)) {
        return; // the dialog still says "Sending..." without its picture
    }
    const QByteArray bytes = resource.readAll();
    core::MemoryStream stream(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())));
    image.ReadData(stream);
}

} // namespace

TSending::TSending(QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Sending"));
    setWindowTitle(QStringLiteral("Sending"));
    setFont(DialogFont(11));
    move(501, 401);
    setFixedSize(ClientSize);

    send = new QLabel(QStringLiteral("Sending..."), this);
    send->setObjectName(QStringLiteral("send"));
    send->setFont(DialogFont(24));
    send->setGeometry(24, 24, 108, 29);
    app::CondenseToFit(send);

    // Properties in their stored order: Animate, FrameIndex (ignored: no frames yet), Image.
    GIFAnimator1 = new TGIFAnimator(this);
    GIFAnimator1->setObjectName(QStringLiteral("GIFAnimator1"));
    GIFAnimator1->setGeometry(144, 24, 113, 35);
    GIFAnimator1->SetAnimate(true);
    GIFAnimator1->SetFrameIndex(1);
    LoadAnimation(GIFAnimator1->Image());

    if (owner != nullptr) {
        winId(); // makes the native window, so that it can be kept above its owner
        if (QWindow* ownerWindow = owner->window()->windowHandle()) {
            windowHandle()->setTransientParent(ownerWindow);
        }
    }
}

TSending::~TSending() {
    if (Sending == this) {
        Sending = nullptr;
    }
}
