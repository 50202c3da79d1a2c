#pragma once

#include "StereoPair.h"

#include <cstdint>

namespace kovo
{
enum class HeadState : std::uint8_t
{
    Stopped = 0,
    FadeIn = 1,
    Playing = 2,
    FadeOut = 3,
};

// "Stopped", "FadeIn", "Playing", "FadeOut"; any other value gives "Unknown".
const char* headStateName(HeadState state) noexcept;

enum class CutKind : std::uint8_t
{
    Explicit = 0, // a seek, a forced move into a new window, a reset-every jump
    Wrap = 1,     // the active head crossed the window edge
};

// One entry of a voice's head report, used to draw heads.
struct PlayHeadSnapshot
{
    static constexpr std::uint8_t kActiveHead = 0;
    static constexpr std::uint8_t kInactiveHead = 1;
    static constexpr std::uint8_t kNoteHead = 2;

    std::uint8_t kind = kActiveHead;
    HeadState state = HeadState::Stopped;
    double positionSeconds = 0.0;
    double phase = 0.0;
    double rate = 0.0;
    double gain = 0.0;
    std::uint8_t note = 0;
    bool fadingOut = false;
};

// The samples a fade of the given length lasts; sample rates of 1 or less count as 48000.
double fadeLengthSamples(double sampleRate, double fadeSeconds) noexcept;

// Per-sample level change of a crossfade that covers a fade's worth of tape, so it is shorter at higher
// rates. A tape that has all but stopped fades in the fade's own time instead, so a cut on a stopped loop
// never leaves two heads sounding for ever.
double cutFadeStep(double rate, double fadeSamples) noexcept;

// Equal-power gain of a fade level m: sin(pi/2 (3 - 2m) m^2). Levels m and 1 - m keep constant power.
double fadeGain(double level) noexcept;

struct PlayHead
{
    HeadState state = HeadState::Stopped;
    double position = 0.0;
    double rate = 1.0;
    double fadeLevel = 0.0;
    double fadeStep = 0.0;

    double gain() const noexcept { return fadeGain(fadeLevel); }
    void tickFade() noexcept;
    // Moves by the rate; answers whether the head ran off the window in its playing direction.
    bool advance(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept;
    bool isStopped() const noexcept { return state == HeadState::Stopped; }
};

struct HeadPublishedState
{
    bool playRequested = true;
    bool audible = true;
    bool fullStop = false;
    double publishedPosition = 0.0;
};

// A voice's two play heads. A jump never switches the sound abruptly: the active head fades out where it
// is while the other fades in at the new place. Only the thread that calls the voice touches it.
class HeadPair
{
public:
    void init(std::uint32_t capacity, std::uint32_t windowStart, std::uint32_t windowEnd, double sampleRate,
              double fadeSeconds) noexcept;
    void setFadeSeconds(double seconds) noexcept;
    // Called every sample with the effective rate; the fade steps are only worked out again when it moved.
    void setActiveRate(double rate) noexcept
    {
        rate = rate < -kMaxHeadRate ? -kMaxHeadRate : (rate > kMaxHeadRate ? kMaxHeadRate : rate);
        // Every other input of a fade step changes through a call that works the step out itself.
        if (rate != heads[activeIndex].rate)
            changeActiveRate(rate);
    }
    // The window, already clamped into the tape by the voice.
    void setWindow(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept;

    // One stereo sample of both heads, then both heads advance.
    StereoPair renderAndAdvance(const double* bufferLeft, const double* bufferRight, std::uint32_t capacity) noexcept;
    // Whether the next frames samples play the active head alone at full level without leaving the window, or
    // play nothing at all: such a run has no fade, cut or swap in it, and renderRun plays it.
    bool isSteadyFor(std::uint32_t frames, const double* bufferLeft, const double* bufferRight,
                     std::uint32_t capacity) const noexcept;
    // Such a run into left and right, exactly as renderAndAdvance would give it sample by sample; answers how far
    // the active head moved per sample (0 when nothing plays).
    double renderRun(const double* bufferLeft, const double* bufferRight, std::uint32_t capacity, double* left,
                     double* right, std::uint32_t frames) noexcept;
    void cut(double target, double rate) noexcept;
    void wrapCut() noexcept;
    void setPlaybackEnabled(bool on) noexcept;
    void holdAndPark() noexcept;
    HeadPublishedState publishedState() const noexcept;

    const PlayHead& active() const noexcept { return heads[activeIndex]; }
    const PlayHead& inactive() const noexcept { return heads[inactiveIndex]; }
    double getFadeSeconds() const noexcept { return fadeSeconds; }
    bool isAudible() const noexcept { return audible; }

private:
    static constexpr double kMaxHeadRate = 4.0;
    void changeActiveRate(double rate) noexcept;
    void updateFadeStep(PlayHead& head) noexcept;
    void startFadeOut(PlayHead& head) noexcept;
    void applyHeldPosition() noexcept;
    double foldIntoCapacity(double position) const noexcept;
    void park(PlayHead& head, double position, double rate) noexcept;
    void swapHeads() noexcept;
    void printCut(const char* kind, bool wasAudible, double target, const PlayHead& oldActive,
                  HeadState oldInactiveState) const noexcept;

    PlayHead heads[2];
    std::uint32_t activeIndex = 0;
    std::uint32_t inactiveIndex = 1;
    std::uint32_t capacityFrames = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0;
    double sampleRate = 48000.0;
    double fadeSeconds = 0.01;
    bool audible = true;
    bool playRequested = true;
    bool holdPosition = false;
    double heldPosition = 0.0;
};
} // namespace kovo
