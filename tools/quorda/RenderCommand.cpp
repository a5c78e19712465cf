/*
 * Renders what the layered view shows of a layer file into a PNG without a display. Render parses
 * the command line into Options, reads the file, fills an off-screen 24-bit canvas with the
 * control colour, then draws one of two views. The repeat path composes the whole single-layer
 * picture, stretches the visible part and tiles it. The normal path composes only the visible part
 * at the layers' depth and copies it to the canvas's top-left corner. Both paths clamp the scroll
 * position with Settle first, write the PNG, and report damaged layers only after a successful
 * write.
 */
#include "tools/quorda/RenderCommand.h"

#include "tools/quorda/Cli.h"
#include "tools/quorda/LayerCommands.h"

#include "imaging/layers/LayerScreen.h"
#include "imaging/layers/QvlFile.h"
#include "imaging/layers/WeaveLayout.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <optional>

namespace quorda {

namespace {

// The parsed command line, with defaults that stand when an option is left out: zoom 1:1, position
// 0,0, no grid, not repeated.
struct Options {
    std::string input;
    std::string output;
    int width = 0;
    int height = 0;
    int zoomIn = 1;
    int zoomOut = 1;
    int x = 0;
    int y = 0;
    // When absent, neither path paints any grid lines.
    std::optional<views::GridStyle> grid;
    bool repeat = false;
};

// The usage error's reason, or nothing when the command line is sound.
std::optional<std::string> ParseOptions(const std::vector<std::string>& arguments,
                                        Options& options) {
    // Any argument not starting with "--" counts as a file name, so order among files and options
    // is free; the first file is the input and the second is the output.
    std::vector<std::string> files;
    bool sized = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--")) {
            files.push_back(argument);
            continue;
        }
        // --repeat is the only option that takes no value, so it is tested before the check that a
        // value follows.
        if (argument == "--repeat") {
            options.repeat = true;
            continue;
        }
        // Every other option uses the next argument as its value, even if that argument itself
        // starts with "--"; repeating an option keeps the last value.
        if (i + 1 == arguments.size()) {
            return argument + " needs a value";
        }
        const std::string& value = arguments[++i];
        if (argument == "--size") {
            const auto size = ParsePair(value, 'x', 1);
            if (!size || size->first > 16384 || size->second > 16384) {
                return "--size must be WxH, each from 1 to 16384";
            }
            std::tie(options.width, options.height) = *size;
            sized = true;
        } else if (argument == "--zoom") {
            const auto zoom = ParsePair(value, ':', 1);
            if (!zoom || zoom->first > 256 || zoom->second > 256) {
                return "--zoom must be IN:OUT, each from 1 to 256";
            }
            std::tie(options.zoomIn, options.zoomOut) = *zoom;
        } else if (argument == "--position") {
            const auto position = ParsePair(value, ',', 0);
            if (!position) {
                return "--position must be X,Y, two whole numbers from 0";
            }
            std::tie(options.x, options.y) = *position;
        } else if (argument == "--grid") {
            views::GridStyle grid;
            grid.MarkColour = gdi::RGB(255, 0, 0);
            // The GAP,MARK form is tried first, then a single GAP. In both cases the gap applies
            // to both axes and every MARK-th line is red.
            const auto marked = ParsePair(value, ',', 1);
            int gap = 0;
            if (marked) {
                gap = marked->first;
                grid.Mark = marked->second;
            } else if (const auto single = ParseInt(value, 1)) {
                gap = *single;
            } else {
                return "--grid must be GAP or GAP,MARK, whole numbers from 1";
            }
            grid.GapX = gap;
            grid.GapY = gap;
            options.grid = grid;
        } else {
            return "unknown option " + argument;
        }
    }
    // --size is required because the canvas has no natural size; for example, "a.qvl out.png
    // --size 640x480" passes.
    if (files.size() != 2 || !sized) {
        return "render takes FILE.qvl OUT.png --size WxH";
    }
    options.input = files[0];
    options.output = files[1];
    return std::nullopt;
}

// The position the view keeps: inside the picture, a multiple of ZoomOut when zoomed out.
int Settle(int position, int control, int image, int zoomIn, int zoomOut) {
    // Visible picture extent in picture pixels, limited to the picture; the product is taken in 64
    // bits because control times zoomOut can exceed int. For example, control 50, zoom 1:3, image
    // 1000 gives visible 150, so position 700 stays in [0, 850] and is rounded down to 699, a
    // multiple of 3.
    const int visible =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{control} * zoomOut / zoomIn, image));
    position = std::clamp(position, 0, std::max(image - visible, 0));
    return zoomOut > 1 ? position - position % zoomOut : position;
}

// The pattern repeat view of a single-layer stack: the picture anchored at the bottom-left and
// tiled, y counted from the bottom row.
bool RenderRepeat(QVLayerStack& stack, const Options& options, gdi::DeviceContext& canvas) {
    // The whole picture is composed at full size into source, so memory grows with the picture,
    // not the control.
    const int w = stack.CurrentWidth();
    const int h = stack.CurrentHeight();
    const int zi = options.zoomIn;
    const int zo = options.zoomOut;
    gdi::Bitmap source(w, h, 24);
    gdi::DeviceContext sourceDC(source);
    if (!stack.Composition(sourceDC, {0, 0, w, h})) {
        return false;
    }
    const int x = Settle(options.x, options.width, w, zi, zo);
    const int y = Settle(options.y, options.height, h, zi, zo);
    // y is counted from the bottom row here; a failed placement makes Render report that the
    // picture cannot be drawn.
    const auto position = views::PlaceWeave(options.height, h, y, zi, zo, true, {});
    if (!position) {
        return false;
    }
    const views::WeaveLayout layout =
        views::LayOutWeave(options.width, options.height, w, h, x, *position, zi, zo, true);
    views::FillWeaveBackground(canvas, options.width, options.height, layout, *position,
                               gdi::clBtnFace);
    // With nothing visible, the canvas holds only the background, and this still counts as
    // success.
    if (layout.Empty()) {
        return true;
    }
    gdi::Bitmap picture(layout.ScreenWidth, layout.ScreenHeight, 24);
    gdi::DeviceContext pictureDC(picture);
    // COLORONCOLOR drops pixels instead of blending them, so scaled cells keep exact colours.
    pictureDC.SetStretchBltMode(gdi::COLORONCOLOR);
    gdi::StretchBlt(pictureDC, 0, 0, layout.ScreenWidth, layout.ScreenHeight, &sourceDC,
                    layout.Left, layout.Top, layout.Width, layout.Height, gdi::SRCCOPY);
    if (options.grid) {
        const views::GridStyle& grid = *options.grid;
        // The grid's vertical origin is the distance from the picture's bottom to the bottom of
        // the visible rectangle, because rows count from the bottom: h 100, Top 30, Height 50
        // gives 20.
        views::PaintWeaveGrid(pictureDC, layout.ScreenWidth, layout.ScreenHeight, layout.Left,
                              static_cast<double>(std::int64_t{h} - layout.Height - layout.Top), zi,
                              zo, {grid.GapX, grid.GapY, grid.Mark, grid.Colour, grid.MarkColour});
    }
    // The repeat phase is in picture rows and is scaled to screen pixels by zoomIn/zoomOut in 64
    // bits.
    views::RepeatTiles(canvas, 0, position->CanvasOffsetY, layout.CoveredWidth,
                       layout.CoveredHeight, pictureDC, layout.ScreenWidth, layout.ScreenHeight, 0,
                       static_cast<int>(std::int64_t{position->RepeatPhase} * zi / zo));
    return true;
}

} // namespace

int Render(const std::vector<std::string>& arguments, std::ostream& err) {
    Options options;
    if (const auto reason = ParseOptions(arguments, options)) {
        return UsageError(err, *reason);
    }
    QVLayerStack stack;
    qvl::Header header;
    LayerFileReport report;
    if (!ReadLayerFile(options.input, stack, header, report, err)) {
        return kExitFailure;
    }
    gdi::Bitmap canvas(options.width, options.height, 24);
    gdi::DeviceContext canvasDC(canvas);
    // The canvas is filled first, so any area the picture does not reach keeps the control's
    // colour.
    gdi::FillRect(canvasDC, {0, 0, options.width, options.height},
                  gdi::Brush::Solid(canvasDC.ToRGB(gdi::clBtnFace)));
    if (options.repeat) {
        // The repeat view needs exactly one layer, so a stack with none is rejected too.
        if (stack.LayerCount() != 1) {
            return Fail(err, options.input + ": --repeat shows a file of one layer, this one has " +
                                 std::to_string(stack.LayerCount()));
        }
        if (!RenderRepeat(stack, options, canvasDC)) {
            return Fail(err, options.input + ": cannot draw its picture");
        }
        const int written = WritePng(canvas, options.output, err);
        // A failed PNG write returns its own code; only after the output exists does Finished
        // decide between success and damaged.
        return written == kExitOk ? Finished(options.input, report, err) : written;
    }
    const int x =
        Settle(options.x, options.width, stack.CurrentWidth(), options.zoomIn, options.zoomOut);
    const int y =
        Settle(options.y, options.height, stack.CurrentHeight(), options.zoomIn, options.zoomOut);
    const auto state =
        views::MakeScreenState(options.width, options.height, x, y, options.zoomIn, options.zoomOut,
                               stack.CurrentWidth(), stack.CurrentHeight());
    // A missing or empty screen state still writes a PNG of the plain background.
    if (state && !state->Empty()) {
        // As the view composes: at the layers' depth, so that masks combine stored values.
        auto picture = views::ComposePicture(stack, *state);
        if (!picture) {
            return Fail(err, options.input + ": cannot compose its layers");
        }
        gdi::DeviceContext pictureDC(*picture);
        if (options.grid) {
            views::PaintGridLines(pictureDC, state->X, state->Y, state->ScreenWidth,
                                  state->ScreenHeight, state->ZoomIn, state->ZoomOut,
                                  *options.grid);
        }
        gdi::BitBlt(canvasDC, 0, 0, state->ScreenWidth, state->ScreenHeight, &pictureDC, 0, 0,
                    gdi::SRCCOPY);
    }
    const int written = WritePng(canvas, options.output, err);
    return written == kExitOk ? Finished(options.input, report, err) : written;
}

} // namespace quorda
