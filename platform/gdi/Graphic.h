#pragma once
// The base of framework-level pictures (bitmaps, GIF images): size, drawing on a canvas,
// streaming, transparency and the change/progress notifications.

#include "core/Stream.h"
#include "platform/gdi/Color.h"
#include "platform/gdi/Geometry.h"

#include <functional>
#include <span>
#include <string_view>

namespace gdi {

class Canvas;

enum class ProgressStage { Starting, Running, Ending };

class Graphic {
public:
    virtual ~Graphic() = default;
    Graphic() = default;
    Graphic(const Graphic&) = delete;
    Graphic& operator=(const Graphic&) = delete;

    // Called after every change of the picture, the sender first.
    std::function<void(Graphic& sender)> OnChange;
    // Long operations report their stage, percentage done, whether the caller should redraw
    // now, the area concerned and a short message.
    std::function<void(Graphic& sender, ProgressStage stage, int percentDone, bool redrawNow,
                       const Rect& area, std::string_view message)>
        OnProgress;

    // Draws the picture stretched into rect.
    virtual void Draw(Canvas& canvas, const Rect& rect) const = 0;
    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    virtual void LoadFromStream(core::Stream& stream) = 0;
    virtual void SaveToStream(core::Stream& stream) const = 0;
    // The picture's colour table (empty when it has none).
    virtual std::span<const RGBQuad> Palette() const { return {}; }

    // Whether the picture draws with one colour left out.
    virtual bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value);
    bool PaletteModified() const { return paletteModified_; }
    void SetPaletteModified(bool value) { paletteModified_ = value; }
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

protected:
    // Marks the picture modified and raises OnChange.
    virtual void Changed();
    void Progress(ProgressStage stage, int percentDone, bool redrawNow, const Rect& area,
                  std::string_view message);

private:
    bool transparent_ = false;
    bool paletteModified_ = false;
    bool modified_ = false;
};

} // namespace gdi
