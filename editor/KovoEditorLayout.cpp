/*
 * Places the child components, draws the footer and the overlays on top of them, and works out
 * which small areas have to be repainted. Footer places come from computeFooterGeometry on the
 * local bounds, so painting, clicks and repaints agree on where things are. The repaint functions
 * compare the footer's content with what they last recorded and invalidate the parts that differ;
 * paintOverChildren then draws a part where the clip reaches it. The help rows keep their layout
 * until their area or font changes.
 */
#include "KovoEditor.h"

#include "ControlKinds.h"
#include "DirectPixels.h"
#include "EditorClock.h"
#include "EditorDiagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kTopBarHeight = 42;
constexpr int kButtonSide = 18;
constexpr int kStatusSide = 16;
constexpr int kTransportStep = 22;
// Five buttons: four steps of 22 px and the last button's 18 px make 106. A further button needs
// 22 more.
constexpr int kTransportWidth = 106;
// The index of the last point, by which a position from 0 to 1 is scaled.
constexpr int kLastWaveformPoint = static_cast<int>(kFooterWaveformPoints) - 1;

struct HelpRow
{
    const char* keys;
    const char* description;
};

// The overlay's text slots, row widths and helpRowCount follow this array's size, so a row is
// added here alone. Row i of the layout belongs to entry i.
const HelpRow kHelpRows[] = {
    {"N", "create new loop"},
    {"CLICK+DRAG O", "select loop and set pan/volume"},
    {"CLICK PERIMETER O", "jump cut on selected loop"},
    {"DBL-CLICK OUTSIDE O", "clear loop selection"},
    {"CLICK+DRAG OUTSIDE O", "adjust selected parameter"},
    {"DBL-CLICK FOOTER VALUE", "type numeric value (enter/esc)"},
    {"LEFT / RIGHT / UP / DOWN", "select parameter + adjust"},
    {"P / R", "toggle play / record"},
    {"SPACE", "toggle play (every loop when none is selected)"},
    // A description too long for one row goes on in the row below it.
    {"TOP TAPE CONTROLS", "mouse: rw, stop, play, ff, rec"},
    {"", "(stop while stopped = 0)"},
    {"Z", "hold to save loop setup as preset"},
    {"RETURN ON PRESET", "hold to apply the shown preset"},
    {"I / O", "hold to load / save session archive (.zip)"},
    {"DELETE / BACKSPACE", "hold to delete selected loop"},
    {"X", "hold to clear selected loop audio"},
    {"C / V", "copy selected loop / paste duplicate"},
    {"F1..F12", "select loop 1..12"},
    {"0..7", "cut: 0/8..7/8 (selected/all)"},
    {"L", "toggle LFO on selected parameter"},
    {"Q / A / W / S", "increase / decrease LFO min/max"},
    {"T", "next colour theme"},
    {"H", "show / hide this help"},
    {"CTRL (HOLD)", "parameter picker: hover a cell to select it"},
};

// With the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

// Below the waveform strip: the window markers and head dots 4 px down, the note heads' row under them.
constexpr int kFooterHeadRows = 18;
// Added to either side of a repaint, because bars and marks centred on the strip's ends stick out
// beyond it.
constexpr int kFooterWaveformMargin = 4;

// The head rows are repainted in columns of 8 px along the strip, each column a head's dot or triangle (4 px either
// side of its x) reaches.
constexpr int kFooterHeadColumnSide = 8;
constexpr float kFooterHeadReach = 4.0f;

// With the strip at x = 100 and a head at 107, the reach from 103 to 111 gives columns 0 and 1. A
// head at the left end begins in column -1, which is cut to 0; columns beyond the set's size are
// dropped, which takeFooterWaveformRepaints makes up for.
void markFooterHeadColumns(FooterHeadColumns& columns, juce::Rectangle<int> strip, float x)
{
    const int first = static_cast<int>(std::floor((x - kFooterHeadReach - strip.getX()) / kFooterHeadColumnSide));
    const int last = static_cast<int>(std::floor((x + kFooterHeadReach - strip.getX()) / kFooterHeadColumnSide));
    for (int c = std::max(first, 0); c <= last && c < static_cast<int>(columns.size()); ++c)
        columns.set(static_cast<std::size_t>(c));
}

// The whole process shares one time stamp for the diagnostic line.
double nextFooterDiagnosticSeconds = 0.0;
} // namespace

// Fills the background alone. Text and footer are drawn in paintOverChildren, as the loop area
// covers the whole window and would lie over them here.
void KovoEditor::paint(juce::Graphics& g)
{
    // Straight into the window's pixels where the renderer allows it: a frame fills many small areas.
    DirectPixels(g).fillAll(themeColour().background);
}

void KovoEditor::resized()
{
    const auto bounds = getLocalBounds();
    if (controlsHidden)
    {
        for (auto* button : allButtons())
        {
            // Emptied bounds as well as hidden, so that no button keeps a place in the bare
            // window.
            button->setVisible(false);
            button->setBounds({});
        }
        loopManager.setBounds(bounds);
    }
    else
    {
        const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
        // A window at least 42 px high gives inner = 30, which puts the buttons at y + 12 and the
        // smaller status sign at y + 13, both centred on the same line.
        const int inner = std::max(std::min(h, kTopBarHeight) - 12, 0);
        const int row = y + 6 + (inner - kButtonSide) / 2;

        int group = x + 10;
        if (isStandalone())
        {
            fullScreenButton.setVisible(true);
            fullScreenButton.setBounds(x + 10, row, kButtonSide, kButtonSide);
            // 24 px further right, the step between these buttons. Without the full screen button
            // the group moves up to the left margin.
            group = x + 34;
        }
        else
        {
            fullScreenButton.setVisible(false);
            fullScreenButton.setBounds({});
        }
        themeButton.setBounds(group, row, kButtonSide, kButtonSide);
        runtimeWebButton.setBounds(group + 24, row, kButtonSide, kButtonSide);
        monomeStatusButton.setBounds(group + 48, y + 6 + (inner - kStatusSide) / 2, kStatusSide, kStatusSide);

        const int free = std::max(w - 20, 0);
        // Centred between margins of 10 px: a width of 840 gives free = 820 and 10 + 410 - 53 =
        // 367, so the row spans 367 to 473 around the middle at 420. A window too narrow for that
        // starts the row at the left margin.
        const int transportLeft = free > kTransportWidth ? x + 10 + free / 2 - kTransportWidth / 2 : x + 10;
        int slot = 0;
        for (auto* button :
             {&tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
            button->setBounds(transportLeft + kTransportStep * slot++, row, kButtonSide, kButtonSide);

        loopManager.setBounds(bounds);
        // The loop area has the same bounds as the window, so the buttons must lie in front of it
        // to be seen and clicked. The false keeps the keyboard focus where it is.
        for (auto* button : allButtons())
            button->toFront(false);
    }
    // Needed whether or not the controls are hidden, since these places depend on the window's
    // size too.
    busyNotice.setBounds(getBusyNoticeBounds());
    layoutValueEditor();
    if (parameterPicker.isVisible())
        layoutParameterPicker();
}

FooterLayout KovoEditor::computeFooterLayout() const
{
    auto layout = computeFooterGeometry(getLocalBounds());
    layout.infoText = buildFooterInfoText();
    layout.infoLines = juce::StringArray::fromLines(layout.infoText);
    // Guarantees at least one line, because an empty text splits into none.
    if (layout.infoLines.isEmpty())
        layout.infoLines.add(layout.infoText);
    return layout;
}

// The line with the current value comes last: paintInfoLines fills the column from the bottom and
// leaves out that line while a value is being typed.
juce::String KovoEditor::buildFooterInfoText() const
{
    const int kind = selectedParameterKind();
    const auto name = parameterDisplayName(kind);
    if (!isLfoEnabled(kind))
        return name + "\n" + parameterValueText(kind, parameterValue(kind));
    // The value is taken at the footer's present time, so the text changes as the LFO moves, and
    // repaintFooterTexts notices it by that.
    const auto& lfo = footer.selectedLfo(kind);
    return "[" + parameterValueText(kind, lfo.min) + ", " + parameterValueText(kind, lfo.max) + "]\n" +
           juce::String(lfo.period, 2) + " sec\n" + name + ": " +
           parameterValueText(kind, ::lfoValueAt(lfo, footer.now()));
}

juce::Rectangle<float> KovoEditor::getBusyNoticeBounds() const
{
    return busyNoticeBoundsIn(computeFooterGeometry(getLocalBounds()).rightColumn);
}

std::optional<juce::Rectangle<int>> KovoEditor::getFooterTitleBounds() const
{
    if (controlsHidden)
        return std::nullopt;
    const auto left = computeFooterGeometry(getLocalBounds()).leftColumn;
    if (left.getWidth() <= 0 || left.getHeight() <= 0)
        return std::nullopt;
    return bottomLineOf(left);
}

std::optional<juce::Rectangle<int>> KovoEditor::getFooterWaveformBounds(juce::Rectangle<int> column) const
{
    return waveformStripIn(column, footerWaveformExpanded);
}

std::optional<juce::Rectangle<int>> KovoEditor::getVisibleFooterWaveformBounds() const
{
    if (controlsHidden)
        return std::nullopt;
    const auto selected = loopManager.getSelectedLoop();
    // drawFooterWaveform draws nothing without a valid snapshot, and a click must not toggle a
    // strip that cannot be seen.
    if (!selected || !processor.getFooterWaveformSnapshot(*selected).valid)
        return std::nullopt;
    return getFooterWaveformBounds(computeFooterGeometry(getLocalBounds()).middleColumn);
}

juce::Rectangle<int> KovoEditor::getHelpOverlayBounds() const
{
    const auto b = getLocalBounds();
    // The margins of the design size (80 and 120 px) shrink faster than a smaller window, so that every row still
    // finds room at a readable size.
    const double s = std::clamp(std::min(b.getWidth() / 840.0, b.getHeight() / 760.0), 0.0, 1.0);
    // At 840 by 760 s is 1 and the margins are 80 and 120. At 420 by 380 s is 0.5, its square
    // 0.25, and the margins drop to 20 and 30, leaving a panel of 380 by 320.
    const int sides = roundHalfEven(80.0 * s * s);
    const int ends = roundHalfEven(120.0 * s * s);
    return {b.getX() + sides, b.getY() + ends, std::max(b.getWidth() - 2 * sides, 0),
            std::max(b.getHeight() - 2 * ends, 0)};
}

juce::Rectangle<float> KovoEditor::getHelpCloseButtonBounds() const
{
    const auto panel = getHelpOverlayBounds().toFloat();
    // At a uiScale of 1 the button is 24 px wide and 10 px from the corner. At 0.5 the lower
    // limits hold it at 16 and 8, so it can still be hit.
    const float e = std::max(24.0f * uiScale, 16.0f);
    const float d = std::max(10.0f * uiScale, 8.0f);
    return {panel.getRight() - d - e, panel.getY() + d, e, e};
}

bool KovoEditor::isHelpOverlayVisible() const
{
    // Counts as visible from the moment the target is raised, before anything of it is drawn, so a
    // second H closes it even then.
    return !controlsHidden && (helpOverlayAlpha > 0.001f || helpOverlayTarget > 0.5f);
}

// Closes at once by setting alpha and target together. Any way of closing also switches off the
// overlay at startup and saves that.
void KovoEditor::closeHelpOverlay()
{
    helpOverlayAlpha = 0.0f;
    helpOverlayTarget = 0.0f;
    showHelpOnStartup = false;
    saveShowHelpOnStartup(false);
    // The mouse may still be over the close button, which had set the pointing hand.
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

juce::String KovoEditor::footerTitleText() const
{
    if (!isLoopPanelActive())
        return "GLOBAL";
    // Dereferenced without a test: this relies on an active loop panel meaning that a loop is
    // selected.
    const auto selected = *loopManager.getSelectedLoop();
    const auto number = processor.getLoopNumber(selected);
    // A loop without a number is named after its slot, counted from 1: slot index 2 gives LOOP 3.
    return "LOOP " + juce::String(number ? *number : static_cast<int>(selected.slotIndex()) + 1);
}

void KovoEditor::paintOverChildren(juce::Graphics& g)
{
    if (controlsHidden)
        return;
    const auto colours = themeColour();
    const auto b = getLocalBounds();

    // Most frames repaint only a few small areas: each part is drawn only where the repaint reaches.
    const juce::Rectangle<int> cpuArea(b.getX() + 10, b.getY() + 6, std::max(b.getWidth() - 20, 0),
                                       std::min(std::max(b.getHeight() - 12, 0), 28));
    if (g.clipRegionIntersects(cpuArea))
    {
        int cpu = shownCpuPercent;
        // A negative shownCpuPercent means there is no value to show yet, so the load is read
        // here, rounded and held to 0 to 100.
        if (cpu < 0)
            cpu = std::clamp(static_cast<int>(std::lround(processor.getCpuLoadPercent())), 0, 100);
        cpuText.draw(g, juce::String(cpu) + "%", uiFont(uiTypeface, scaled(18.0f)), cpuArea,
                     juce::Justification::centredRight, colours.secondary);
    }

    const auto geometry = computeFooterGeometry(b);
    const auto footerFont = uiFont(uiTypeface, scaled(20.0f));
    if (const auto titleArea = bottomLineOf(geometry.leftColumn); g.clipRegionIntersects(titleArea))
        titleText.draw(g, footerTitleText(), footerFont, titleArea, juce::Justification::centredLeft,
                       colours.secondary);

    auto waveformArea = geometry.middleColumn;
    // The strip is placed by its own function and need not lie within the column, so the clip test
    // covers both.
    if (const auto strip = getFooterWaveformBounds(geometry.middleColumn))
        waveformArea = waveformArea.getUnion(*strip);
    if (g.clipRegionIntersects(waveformArea))
        drawFooterWaveform(g, geometry.middleColumn);
    if (g.clipRegionIntersects(geometry.rightColumn))
        paintInfoLines(g, computeFooterLayout(), footerFont, colours.secondary);

    busyNotice.setBounds(getBusyNoticeBounds());
    busyNotice.paint(g, colours.primary, colours.secondary, colours.accent, uiTypeface);

    // The order sets what lies on top: the banner over the footer, the help over the banner, the
    // picker over all of them.
    drawMessageBanner(g);
    drawKeybindingsOverlay(g);
    drawParameterPicker(g);
}

void KovoEditor::repaintFooterTexts()
{
    if (controlsHidden)
        return;
    // The picker and the help lie over the footer, so the whole window is repainted and the
    // remembered texts stay untouched.
    if (parameterPicker.isVisible() || isHelpOverlayVisible())
    {
        repaint();
        return;
    }
    // The trailing 1 or 0 tells whether a value is being typed: opening the editor hides the value
    // line without changing any text, and that has to count as a change.
    const auto texts = footerTitleText() + "\n" + buildFooterInfoText() + (isValueEditorActive() ? "\n1" : "\n0");
    if (texts == repaintedFooterTexts)
        return;
    repaintedFooterTexts = texts;
    const auto geometry = computeFooterGeometry(getLocalBounds());
    repaint(bottomLineOf(geometry.leftColumn));
    repaint(geometry.rightColumn);
}

void KovoEditor::repaintFooterWaveformIfMoved()
{
    for (const auto& area : takeFooterWaveformRepaints())
        repaint(area);
}

// Each call stores what it has seen, so a second call with nothing changed returns an empty list.
// The caller must therefore repaint the areas it gets, or the change is lost.
juce::RectangleList<int> KovoEditor::takeFooterWaveformRepaints()
{
    juce::RectangleList<int> repaints;
    if (controlsHidden)
        return repaints;
    const auto middle = computeFooterGeometry(getLocalBounds()).middleColumn;
    const auto strip = getFooterWaveformBounds(middle);
    const auto selected = loopManager.getSelectedLoop();
    // FNV-1a hashes, a 64-bit word at a time: of what the bars and the window markers depend on, and of the heads to
    // a quarter pixel.
    struct Hash
    {
        std::uint64_t value = 1469598103934665603ull;
        void mix(const void* data, std::size_t size)
        {
            const auto* bytes = static_cast<const unsigned char*>(data);
            for (std::size_t i = 0; i < size; i += sizeof(std::uint64_t))
            {
                // Zeroed first, so that a last piece shorter than 8 bytes, such as a single float,
                // is filled up with zeros and gives the same hash each time.
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + i, std::min(sizeof word, size - i));
                value = (value ^ word) * 1099511628211ull;
            }
        }
        void mixInt(std::int64_t v) { mix(&v, sizeof v); }
    } bars, heads;
    // Stays empty without a strip, a loop or readable heads; the old columns are then still
    // repainted and clear the heads that went.
    FooterHeadColumns columns;
    if (strip && selected)
    {
        // The handle is mixed in, so switching to another loop counts as a change even if its
        // points are the same.
        bars.mixInt(static_cast<std::int64_t>(selected->value));
        bars.mixInt(footerWaveformExpanded ? 1 : 0);
        if (const auto read = processor.getFooterWaveformSnapshot(*selected); read.valid)
        {
            bars.mix(read.snapshot.points.data(), sizeof(float) * read.snapshot.points.size());
            bars.mix(&read.snapshot.windowStart, sizeof(float));
            bars.mix(&read.snapshot.windowEnd, sizeof(float));
            // The same clamping as in drawFooterWaveform, so that the marked columns match where
            // the heads are drawn.
            const auto marks =
                footerWaveformMarks(*strip, std::clamp(read.snapshot.windowStart, 0.0f, 1.0f),
                                    std::clamp(read.snapshot.windowEnd, 0.0f, 1.0f), footerWaveformExpanded);
            if (const auto report = processor.getEngine().getPlayHeads(*selected); report.status == kovo::Status::ok)
                for (const auto& head : report.heads)
                {
                    markFooterHeadColumns(columns, *strip, marks.headX(head.phase));
                    heads.mixInt(head.kind);
                    // On a strip 200 px wide phase 0.5 gives 400. A move to 0.5005 gives 400.4,
                    // still 400 and no repaint; 0.501 gives 400.8, so 401 and a repaint.
                    heads.mixInt(std::lround(std::clamp(head.phase, 0.0, 1.0) * strip->getWidth() * 4.0));
                    heads.mixInt(std::lround(std::clamp(head.gain, 0.0, 1.0) * 255.0));
                    // Packs direction and fading into two bits: a head running forwards while
                    // fading gives 3.
                    heads.mixInt((head.rate >= 0.0 ? 2 : 0) + (head.fadingOut ? 1 : 0));
                }
        }
    }
    const bool barsMoved = bars.value != repaintedFooterWaveform;
    const bool headsMoved = heads.value != repaintedFooterHeads;
    repaintedFooterWaveform = bars.value;
    repaintedFooterHeads = heads.value;
    // Without a strip the bars' hash stays at its seed, so the column is repainted once when the
    // strip goes and then left alone.
    if (!strip)
    {
        if (barsMoved)
            repaints.add(middle);
        return repaints;
    }
    // The strip with the bars' half widths either side; the window markers 4 px below it and the note heads' row
    // under them.
    const auto headRows = juce::Rectangle<int>(strip->getX(), strip->getBottom(), strip->getWidth(), kFooterHeadRows)
                              .expanded(kFooterWaveformMargin, 0);
    // Heads that moved are repainted where they are and where they were, not along the whole strip.
    const auto both = columns | repaintedFooterHeadColumns;
    // Stored after the union above, which needs the columns of the call before.
    repaintedFooterHeadColumns = columns;
    // The window markers lie in the head rows, so a change of the bars takes in both areas. When
    // the heads alone moved on a strip wider than the columns can cover, the rows are repainted
    // whole, since a head past the last column marks none.
    if (barsMoved)
        repaints.add(strip->expanded(kFooterWaveformMargin, 0).getUnion(headRows));
    else if (headsMoved && strip->getWidth() > kFooterHeadColumnSide * static_cast<int>(both.size()))
        repaints.add(headRows);
    else if (headsMoved)
        for (std::size_t first = 0; first < both.size(); ++first)
        {
            if (!both[first])
                continue;
            // Neighbouring columns become one rectangle: columns 3 to 5 give first = 3 and end =
            // 6, so it begins 24 - 4 = 20 px into the strip and is 3 * 8 + 8 = 32 px wide.
            std::size_t end = first;
            while (end < both.size() && both[end])
                ++end;
            repaints.add(juce::Rectangle<int>(
                             strip->getX() + kFooterHeadColumnSide * static_cast<int>(first) - kFooterWaveformMargin,
                             headRows.getY(),
                             kFooterHeadColumnSide * static_cast<int>(end - first) + 2 * kFooterWaveformMargin,
                             kFooterHeadRows)
                             .getIntersection(headRows));
            // The loop's own step then passes over column end, which is known to be clear or past
            // the last.
            first = end;
        }
    return repaints;
}

void KovoEditor::paintInfoLines(juce::Graphics& g, const FooterLayout& layout, const juce::Font& font,
                                juce::Colour colour)
{
    auto column = layout.rightColumn;
    // infoTexts has a fixed number of slots, and lines beyond it are not drawn.
    const int count = std::min(layout.infoLines.size(), static_cast<int>(infoTexts.size()));
    // From the last line (the value) upwards, each in the next strip taken from the bottom of the column.
    for (int i = count - 1; i >= 0; --i)
    {
        // Taken before the test below, so the other lines keep their places while the value is
        // hidden. Once the column is used up the strips have no height.
        const auto strip = column.removeFromBottom(std::min(FooterLayout::kLineHeight, column.getHeight()));
        if (i == count - 1 && isValueEditorActive())
            continue;
        infoTexts[static_cast<std::size_t>(i)].draw(g, layout.infoLines[i], font, strip,
                                                    juce::Justification::centredRight, colour);
    }
}

void KovoEditor::drawFooterWaveform(juce::Graphics& g, juce::Rectangle<int> column)
{
    const auto selected = loopManager.getSelectedLoop();
    if (!selected)
        return;
    const auto strip = getFooterWaveformBounds(column);
    if (!strip)
        return;
    const auto read = processor.getFooterWaveformSnapshot(*selected);
    if (!read.valid)
        return;
    const auto& snapshot = read.snapshot;
    const auto colours = themeColour();
    const int sx = strip->getX(), sy = strip->getY(), sw = strip->getWidth(), sh = strip->getHeight();
    // Each pixel column gets a bar, so bars 3 px wide overlap and look solid, while 1 px shows the
    // finer detail of the expanded strip.
    const float barWidth = footerWaveformExpanded ? 1.0f : 3.0f;
    const int cy = sy + sh / 2;
    // Half the height less 1 px: a strip 40 px high gives 19, so a peak of 1 reaches from cy - 19
    // to cy + 19.
    const float scale = std::max(static_cast<float>(sh) * 0.5f - 1.0f, 1.0f);
    const double s = std::clamp(static_cast<double>(snapshot.windowStart), 0.0, 1.0);
    const double e = std::clamp(static_cast<double>(snapshot.windowEnd), 0.0, 1.0);
    g.setColour(colours.primary);

    // Draws the part of the waveform from lo to hi across the whole strip. It returns false, with
    // nothing drawn, when that part is empty, reversed or not finite, so that the caller can fall
    // back on the whole waveform.
    const auto drawColumns = [&](double lo, double hi)
    {
        const double span = hi - lo;
        if (!std::isfinite(span) || span <= 1e-6)
            return false;
        const double n = std::max(sw, 1);
        for (int i = 0; i < sw; ++i)
        {
            // Takes the points a pixel column covers, floor at its start and ceil at its end. Were
            // the last index 1000 and the strip 100 px wide, column 0 would cover points 0 to 10
            // and column 1 points 10 to 20; the shared point keeps a narrow peak from slipping
            // between two bars.
            const int first =
                std::min(kLastWaveformPoint, static_cast<int>(std::floor((i / n * span + lo) * kLastWaveformPoint)));
            const int stop = std::min(kLastWaveformPoint,
                                      static_cast<int>(std::ceil(((i + 1) / n * span + lo) * kLastWaveformPoint)));
            // At least one point is looked at, even when a column is narrower than the distance
            // between points.
            const int end = std::min(std::max(stop, first) + 1, static_cast<int>(kFooterWaveformPoints));
            float peak = 0.0f;
            for (int k = std::max(first, 0); k < end; ++k)
                peak = std::max(peak, std::abs(snapshot.points[static_cast<std::size_t>(k)]));
            const float v = std::clamp(peak, 0.0f, 1.0f) * scale;
            // Drawn evenly above and below the middle line.
            g.fillRect(static_cast<float>(sx + i) - barWidth / 2.0f, static_cast<float>(cy) - v, barWidth, 2.0f * v);
        }
        return true;
    };
    // Most frames repaint only the heads' rows under the strip.
    if (g.clipRegionIntersects(strip->expanded(kFooterWaveformMargin, 0)))
    {
        // The bars are drawn under only the clip's part where they reach: each bar looks through the clip's
        // rectangles, and a frame's clip has many more elsewhere. The framework fills a tall bar's rows no slower
        // than a direct fill does.
        const auto reach =
            juce::Rectangle<float>(static_cast<float>(sx) - barWidth / 2.0f, static_cast<float>(cy) - scale,
                                   static_cast<float>(sw - 1) + barWidth, 2.0f * scale)
                .getSmallestIntegerContainer();
        // Restores the clip at the end of this block. The marks and heads below lie outside reach
        // and would otherwise be cut off.
        juce::Graphics::ScopedSaveState saved(g);
        if (g.reduceClipRegion(reach))
        {
            // The expanded strip shows the loop's window from s to e, the normal one the whole
            // waveform, as does an expanded strip whose window is too short to draw.
            if (!footerWaveformExpanded || !drawColumns(s, e))
                drawColumns(0.0, 1.0);
        }
    }
    // The window marks and the heads straight into the window's pixels where the renderer allows it: the framework
    // saves its state and turns the clip into an edge table for each head.
    DirectPixels pixels(g);

    const auto marks = footerWaveformMarks(*strip, s, e, footerWaveformExpanded);
    const int startX = marks.startX, endX = marks.endX;
    const int diagnosticStart = marks.windowStartX, diagnosticEnd = marks.windowEndX;
    const float my = static_cast<float>(sy + sh + 4);
    // The markers are 3 px wide and centred on their x, hence the 1.5.
    pixels.fillRect({static_cast<float>(startX) - 1.5f, my, 3.0f, 2.0f}, colours.primary);
    pixels.fillRect({static_cast<float>(endX) - 1.5f, my, 3.0f, 2.0f}, colours.primary);

    auto& engine = processor.getEngine();
    if (isFooterWaveformDebugOn() && nowSeconds() >= nextFooterDiagnosticSeconds)
    {
        // At most one line each half second, for all open windows together, as the time stamp is
        // shared.
        nextFooterDiagnosticSeconds = nowSeconds() + 0.5;
        juce::String line = "[FOOTER_WAVEFORM normStart=" + juce::String(s, 6) + " normEnd=" + juce::String(e, 6) +
                            " startX=" + juce::String(diagnosticStart) + " endX=" + juce::String(diagnosticEnd) +
                            " minX=" + juce::String(sx) + " maxX=" + juce::String(sx + sw - 1) +
                            " width=" + juce::String(sw);
        if (const auto bounds = engine.getLoopBoundsSeconds(*selected); bounds.status != kovo::Status::ok)
            line << " boundaryErr=" << static_cast<int>(bounds.status);
        else
            line << " boundaryStartSec=" << juce::String(bounds.start, 6)
                 << " boundaryEndSec=" << juce::String(bounds.end, 6);
        if (const auto info = engine.getLoopInfo(*selected); info.status != kovo::Status::ok)
            line << " snapshotErr=" << static_cast<int>(info.status);
        else
            line << " allocSec=" << juce::String(info.bufferSeconds, 6)
                 << " posSec=" << juce::String(info.positionSeconds, 6);
        juce::Logger::writeToLog(line + "]");
    }

    const auto heads = engine.getPlayHeads(*selected);
    // Without readable heads the bars and the window markers still stand.
    if (heads.status != kovo::Status::ok)
        return;
    const auto headX = [&marks](double phase) { return marks.headX(phase); };
    // Each head is filled within its own few pixels: a shape's fill works over every row of the clip's bounds, and a
    // frame's clip spans much of the window.
    const auto within = [](juce::Rectangle<float> box) { return box.getSmallestIntegerContainer().expanded(1); };
    // Three passes fix the drawing order. Inactive and active dots share a row, and the active
    // ones come last so that they lie on top.
    for (const auto& head : heads.heads)
        if (head.kind == kovo::PlayHeadSnapshot::kInactiveHead)
        {
            const juce::Rectangle<float> dot(headX(head.phase) - 1.75f, my, 3.5f, 3.5f);
            pixels.fillEllipse(dot, colours.primary.withAlpha(0.45f), within(dot));
        }
    for (const auto& head : heads.heads)
        if (head.kind == kovo::PlayHeadSnapshot::kNoteHead)
        {
            // The lower limit keeps a silent note's head faintly visible. A gain of 0.5 that is
            // fading out gives 0.5 * 0.6 = 0.3.
            float alpha = std::clamp(static_cast<float>(head.gain), 0.1f, 1.0f);
            if (head.fadingOut)
                alpha *= 0.6f;
            const float x = headX(head.phase);
            // The sign turns the triangle round: forwards its tip is at x + 2.1 and its base at x
            // - 1.4, backwards at x - 2.1 and x + 1.4. Both stay within the 4 px that
            // kFooterHeadReach allows; a larger head would leave traces when it moves.
            const float d = head.rate >= 0.0 ? 3.5f : -3.5f;
            const float ty = my + 8.0f + 1.75f;
            // The path is a member used again for each head, so the previous triangle has to go
            // first.
            footerHeadPath.clear();
            footerHeadPath.addTriangle(x + 0.6f * d, ty, x - 0.4f * d, ty - 1.75f, x - 0.4f * d, ty + 1.75f);
            pixels.fillPath(footerHeadPath, colours.primary.withAlpha(alpha), within(footerHeadPath.getBounds()));
        }
    for (const auto& head : heads.heads)
        if (head.kind == kovo::PlayHeadSnapshot::kActiveHead)
        {
            const juce::Rectangle<float> dot(headX(head.phase) - 2.5f, my, 5.0f, 5.0f);
            pixels.fillEllipse(dot, colours.primary, within(dot));
        }
}

void KovoEditor::drawKeybindingsOverlay(juce::Graphics& g)
{
    // Goes by alpha alone, unlike isHelpOverlayVisible, which also looks at the target.
    if (helpOverlayAlpha <= 0.001f)
        return;
    const float alpha = helpOverlayAlpha;
    const auto colours = themeColour();
    const auto panel = getHelpOverlayBounds();
    g.setColour(colours.panel.withAlpha(alpha));
    g.fillRoundedRectangle(panel.toFloat(), 12.0f);
    g.setColour(colours.panelOutline.withAlpha(alpha));
    g.drawRoundedRectangle(panel.toFloat(), 12.0f, 1.0f);

    const auto close = getHelpCloseButtonBounds();
    const auto closeBackground = close.expanded(3.0f);
    g.setColour(colours.primary.withAlpha(0.14f * alpha));
    g.fillRoundedRectangle(closeBackground, 6.0f);
    g.setColour(colours.primary.withAlpha(0.55f * alpha));
    g.drawRoundedRectangle(closeBackground, 6.0f, 1.0f);
    // The icon's outline is worked out once and kept in closeMark. If there is no icon it stays
    // empty, and the letter X is drawn instead.
    if (closeMark.isEmpty() && !closeIcon.isEmpty())
        juce::PathStrokeType(0.083f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(closeMark, closeIcon);
    if (!closeMark.isEmpty())
    {
        const auto markArea = close.reduced(close.getWidth() * 0.14f);
        g.setColour(colours.primary.withAlpha(alpha));
        g.fillPath(closeMark, closeMark.getTransformToScaleToFit(markArea, true));
    }
    else
    {
        overlayCloseLetter.draw(g, "X", uiFont(uiTypeface, scaled(16.0f)), close.toNearestInt(),
                                juce::Justification::centred, colours.primary.withAlpha(alpha));
    }

    // Shrinks the text beyond what scaled does in a small window, down to a factor of 0.72; fontOf
    // keeps each size at 9 or more.
    const float k = std::clamp(uiScale, 0.72f, 1.0f);
    const auto fontOf = [&](float size) { return uiFont(uiTypeface, std::max(scaled(size) * k, 9.0f)); };
    const int left = panel.getX() + 18;
    const int width = std::max(panel.getWidth() - 36, 0);
    int free = std::max(panel.getHeight() - 32, 0);
    int top = panel.getY() + 16;
    // Cuts strips from the top of the panel downwards. A strip is never higher than what is left,
    // so in a tiny panel the later ones come out empty instead of running over the edge.
    const auto takeStrip = [&](int height)
    {
        const int taken = std::min(free, height);
        const juce::Rectangle<int> strip(left, top, width, taken);
        top += taken;
        free -= taken;
        return strip;
    };
    const auto textColour = colours.secondary.withAlpha(alpha);
    overlayTitle.draw(g, "Keybindings", fontOf(30.0f), takeStrip(30), juce::Justification::centredTop, textColour);
    overlayHint.draw(g, "Press 'H', click outside, or click X to close", fontOf(20.0f), takeStrip(30),
                     juce::Justification::centredTop, textColour);
    // The strip is thrown away and leaves a gap. At the design size the panel is 520 px high, 488
    // inside its margins, and 488 - 30 - 30 - 10 = 418 px remain for the rows.
    takeStrip(10);

    // Every row is shown: in columns, or in smaller text, when the panel is too small for them at full size.
    const int rowHeight = std::max(roundHalfEven(26.0 * k), 16);
    const auto rowFont = fontOf(24.0f);
    const juce::Rectangle<int> rowsArea(left, top, width, free);
    // Measuring each row's text is kept out of the ordinary frames: it is done again when the area
    // or the font differs from the last time, as after a resize.
    if (rowsArea != helpRowsArea || rowFont != helpRowsFont)
    {
        std::vector<HelpRowWidths> widths;
        for (const auto& row : kHelpRows)
            widths.push_back({rowFont.getStringWidthFloat(row.keys), rowFont.getStringWidthFloat(row.description)});
        helpRows = layoutHelpRows(rowsArea, rowHeight, widths);
        helpRowsArea = rowsArea;
        helpRowsFont = rowFont;
        // One pair of text slots for each row; the drawing loop below indexes them without a
        // check.
        overlayRows.resize(std::size(kHelpRows));
    }
    // The layout may have shrunk the text to fit, so the rows are drawn at its scale, not at the
    // size they were measured in.
    const auto shownFont = rowFont.withHeight(rowFont.getHeight() * helpRows.fontScale);
    for (std::size_t i = 0; i < helpRows.rows.size(); ++i)
    {
        const auto& boxes = helpRows.rows[i];
        overlayRows[i][0].draw(g, kHelpRows[i].keys, shownFont, boxes.key, juce::Justification::centredRight,
                               colours.primary.withAlpha(alpha));
        overlayRows[i][1].draw(g, kHelpRows[i].description, shownFont, boxes.description,
                               juce::Justification::centredLeft, textColour);
    }
}

std::size_t KovoEditor::helpRowCount()
{
    return std::size(kHelpRows);
}
