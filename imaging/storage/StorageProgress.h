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
