#pragma once
// The progress object long storage operations report to (the views supply one): the maximum
// first, the position after each tile, and a close at the end.

class StorageProgress {
public:
    virtual ~StorageProgress() = default;
    virtual void SetMax(int maximum) = 0;
    virtual void SetPosition(int position) = 0;
    virtual void Close() = 0;
};

// Reports to a progress object that may be absent, without closing it: for a step of an
// operation whose caller closes the progress.
class ProgressReport {
public:
    explicit ProgressReport(StorageProgress* progress) : progress_(progress) {}

    void SetMax(int maximum) const {
        if (progress_ != nullptr) {
            progress_->SetMax(maximum);
        }
    }
    void SetPosition(int position) const {
        if (progress_ != nullptr) {
            progress_->SetPosition(position);
        }
    }

protected:
    StorageProgress* progress_;
};

// The progress of one operation, which may have no progress object: reports what it is given
// to it when there is one, and closes it when the operation ends, however it ends.
class ScopedProgress : public ProgressReport {
public:
    explicit ScopedProgress(StorageProgress* progress) : ProgressReport(progress) {}
    ~ScopedProgress() {
        if (progress_ != nullptr) {
            progress_->Close();
        }
    }
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;
};
