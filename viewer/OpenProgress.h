#pragma once
// The progress of a long load shown in a dialog with a Cancel button. The storage reports each
// tile it loads; when the user has cancelled, the next report raises core::EAbort, which ends
// the load (the caller catches it and drops the half-loaded picture).

#include "imaging/storage/StorageProgress.h"

#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

namespace viewer {

class OpenProgress : public StorageProgress {
public:
    // shown: false keeps the dialog hidden (tests; small pictures never show it anyway).
    OpenProgress(QWidget* parent, const QString& fileName, bool shown);
    ~OpenProgress() override;
    OpenProgress(const OpenProgress&) = delete;
    OpenProgress& operator=(const OpenProgress&) = delete;

    void SetMax(int maximum) override;
    void SetPosition(int position) override;
    void Close() override;

    // Asks the load to stop at its next report.
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }
    QProgressDialog* Dialog() const { return dialog_.get(); }

private:
    std::unique_ptr<QProgressDialog> dialog_;
    bool cancelled_ = false;
};

} // namespace viewer
