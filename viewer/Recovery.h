#pragma once
// Crash recovery of the viewer's design. While the design has changes that are not saved, a
// copy of it is kept as a layer file (.qvl, tiled, as a save writes it) in the directory of the
// library's own files, "quorda-recovery-<uid>.qvl", with the document's own file name beside
// it in "quorda-recovery-<uid>.qvl.name". The next start of the viewer offers it when the
// program did not end cleanly; a save or a clean exit removes it.
//
// The copy is made at most once an interval (QUORDA_RECOVERY_INTERVAL_MS, default a minute)
// and only after a change, in slices run from a timer of the window's thread: each slice takes
// at most tilesPerSlice() tiles out of the union bitmaps (which are not shared between threads)
// as copies of their pixels, which workers compress, and writes what is ready in the file's
// order (bytes copied from the former copy bounded too); it stops after a few milliseconds, and
// the window handles its events again. Tiles no change touched since the last copy are not
// encoded again: their blocks are copied from the last copy into the new one. The new copy is
// written under a partial name, synced and renamed over the old one, so a crash at any moment
// leaves a whole copy. A change while a copy is being written abandons it; the next interval starts
// over.
//
// One instance per user guards its design: a second instance running at the same time (its
// lock taken) neither writes nor offers a copy.

#include "imaging/layers/QVLayerStack.h"

#include "platform/gdi/Geometry.h"

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace viewer {

struct RecoveryFiles {
    std::string design; // the layer file
    std::string origin; // the document's own file name, UTF-8 (empty: a new design)
    std::string lock;   // held by the instance that guards its design

    // The files of this user in the directory.
    static RecoveryFiles In(const std::string& directory);
};

// A copy a former run left behind.
struct FoundRecovery {
    std::string design;
    std::string originalPath;
    QDateTime written;
};

class RecoveryWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 60000;
    static constexpr int kDefaultTilesPerSlice = 2;

    // Whether a document comes from its own file (or is new), or is a recovered copy (which is
    // then the copy on disk until it changes).
    enum class Origin { Own, Recovered };

    // What the last completed copy cost.
    struct Statistics {
        int slices = 0;
        int encodedBlocks = 0; // compressed from tiles
        int copiedBlocks = 0;  // taken unchanged from the former copy
        std::int64_t bytes = 0;
        double longestSliceMs = 0;
    };

    // Files go to directory; the interval comes from QUORDA_RECOVERY_INTERVAL_MS when set.
    RecoveryWriter(std::string directory, QObject* parent);
    ~RecoveryWriter() override;

    // False when another running instance of this user guards its design.
    bool active() const;
    const RecoveryFiles& files() const;
    // A copy of a former run, when there is one and this instance has not replaced it yet.
    std::optional<FoundRecovery> found() const;
    // Deletes the copy and its companion (a recovery declined).
    void removeFiles();

    // The design to guard from now on (null: none); changes of the former one are forgotten,
    // and its copy removed unless the new document is that copy.
    void setDocument(QVLayerStack* stack, std::string originalPath, Origin origin);
    // Pixels of the current layer (image and mask) changed within rect.
    void pixelsChanged(gdi::Rect rect);
    // Layers were shown, hidden or selected (structural: added, removed, moved, merged…, when
    // every layer is encoded again).
    void layersChanged(bool structural);
    // The design was saved or its changes dropped: the copy is removed.
    void discard();

    void setInterval(int milliseconds);
    int interval() const;
    void setTilesPerSlice(int tiles);
    int tilesPerSlice() const;

    // Whether there are changes no completed copy holds yet (or a copy is being written).
    bool pending() const;
    bool saving() const;
    // Writes the copy to its end now when there are changes; false when it failed.
    bool saveNow();
    int completedSaves() const;
    const Statistics& lastSave() const;
    const std::string& error() const;

    // A copy failed (the reason for the user); called once until a copy succeeds again.
    std::function<void(const std::string& error)> OnError;

private:
    struct State;
    void tick();
    void start();
    enum class SliceResult { Done, More, Waiting };
    void plan();
    SliceResult runSlice();
    SliceResult slice();
    void abandon();
    void fail(const std::string& error);
    void changed();
    void commit();
    // Takes the result of a commit; false when it is still running and wait is false.
    bool settle(bool wait);

    std::unique_ptr<State> state_;
};

} // namespace viewer
