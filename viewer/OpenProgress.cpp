/*
 * Drives a QProgressDialog from a load's progress reports. Each SetPosition pumps the event loop
 * so that Cancel can be clicked, then throws core::EAbort once cancelled_ is set. Without a
 * dialog, reports still pump events and still honour Cancel().
 */
#include "viewer/OpenProgress.h"

#include "core/Application.h"
#include "core/Exception.h"

#include <QProgressDialog>

namespace viewer {

// The range is 0 to 1 until SetMax is called.
OpenProgress::OpenProgress(QWidget* parent, const QString& fileName, bool shown) {
    if (shown) {
        dialog_ = std::make_unique<QProgressDialog>(QObject::tr("Loading %1 …").arg(fileName),
                                                    QObject::tr("Cancel"), 0, 1, parent);
        dialog_->setObjectName(QStringLiteral("openProgress"));
        dialog_->setWindowModality(Qt::WindowModal);
        // Quick loads finish before the dialog would appear.
        dialog_->setMinimumDuration(400);
        QObject::connect(dialog_.get(), &QProgressDialog::canceled, [this] { Cancel(); });
    }
}

OpenProgress::~OpenProgress() = default;

// A maximum of 0 or less becomes 1.
void OpenProgress::SetMax(int maximum) {
    if (dialog_) {
        dialog_->setMaximum(std::max(maximum, 1));
    }
}

// The position is clamped to the maximum. Events are processed before the cancel check, so a click
// handled during this call aborts on this very report.
void OpenProgress::SetPosition(int position) {
    if (dialog_) {
        dialog_->setValue(std::min(position, dialog_->maximum()));
    }
    core::Application::ProcessMessages();
    if (cancelled_) {
        throw core::EAbort("loading cancelled");
    }
}

void OpenProgress::Close() {
    if (dialog_) {
        dialog_->reset();
    }
}

} // namespace viewer
