#pragma once

#include "HeadPair.h"
#include "NoteEnvelope.h"
#include "PairLanes.h"
#include "RecordTail.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kovo
{
enum class NoteStage : std::uint8_t
{
    Idle = 0,
    Attack = 1,
    Decay = 2,
    Sustain = 3,
    Release = 4,
};

// One MIDI note's head on the loop's tape: its position, pitch, envelope and window-edge crossfade.
struct NoteSlot
{
    bool active = false;
    std::uint8_t note = 0;
    double position = 0.0;
    double pitchRatio = 1.0;
    NoteStage stage = NoteStage::Idle;
    double level = 0.0;
    double startLevel = 0.0;
    double stageSeconds = 0.0;
    bool crossfading = false;
    double crossfadePosition = 0.0;
    double crossfadeLevel = 1.0;
    double crossfadeStep = 1.0;

    // The envelope level of this sample; finished is set when the note has ended and must be freed.
    // Time is counted before the level, so the first attack sample already rises by dt / attack.
    double tickEnvelope(double dt, const NoteEnvelope& envelope, bool& finished) noexcept;
};

// A note head as the head report shows it (kind, state, rate, gain, note); the caller adds where it is.
PlayHeadSnapshot describeNoteHead(const NoteSlot& slot, double activeRate) noexcept;

// What the note heads of one sample read from and add into.
struct NoteRenderContext
{
    TapeView tape;
    double sampleRate = 48000.0;
    double fadeSeconds = 0.01;
    double rate = 1.0; // the loop's effective rate
};

// Where a new note starts: the loop's active head and window, and the note settings.
struct NoteStart
{
    const NoteEnvelope* envelope = nullptr;
    double headRate = 1.0;
    double headPosition = 0.0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
};

// The 128 note heads of a voice and the list of those sounding, which never reallocates and loses a note
// in constant time. Only the thread that calls the voice touches it (audio thread, or the message thread
// between blocks).
class NoteHeads
{
public:
    static constexpr std::uint32_t kNoteCount = 128;

    NoteHeads() noexcept;

    // A new note starts at the last note head (or the active head), or at the window's edge, offset by a
    // random share of the window drawn from rng; a note still sounding restarts its attack where it is.
    void start(std::uint8_t note, const NoteStart& where, std::uint32_t& rng) noexcept;
    // The note's release starts from the level it reached.
    void release(std::uint8_t note) noexcept;

    NoteSlot& slot(std::uint8_t note) noexcept { return slots[note]; }
    const NoteSlot& slot(std::uint8_t note) const noexcept { return slots[note]; }
    // Marks the note's slot sounding and appends it to the list (the slot must be free).
    void list(std::uint8_t note) noexcept;
    // Frees the note's slot; the last listed note takes its place in the list.
    void free(std::uint8_t note) noexcept;
    void releaseAll() noexcept;

    std::uint32_t soundingCount() const noexcept { return soundingSize; }
    std::uint8_t soundingNote(std::uint32_t index) const noexcept { return sounding[index]; }

    bool hasLastPosition() const noexcept { return lastPositionValid; }
    double getLastPosition() const noexcept { return lastPosition; }
    void forgetLastPosition(double position) noexcept;

    // Moves every sounding head (and a running crossfade) and the last note position into a new window.
    void foldInto(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept;

    // Asks for the tape lines every sounding head reads in the next frames samples at the loop's rate.
    void prefetch(const TapeView& tape, double rate, std::uint32_t frames) const noexcept;

    // Adds every sounding head into the accumulators and advances it by one sample.
    void render(const NoteRenderContext& context, const NoteEnvelope& envelope, StereoPair& sum) noexcept;
    // frames samples of render at once, added into left and right, note by note over the whole block: exactly the
    // sums render gives sample by sample while the list keeps its order. Answers false, having changed nothing,
    // when a note may end within the block (its end would reorder the list).
    bool renderRun(const NoteRenderContext& context, const NoteEnvelope& envelope, double* left, double* right,
                   std::uint32_t frames) noexcept;

private:
    struct NoteRun
    {
        NoteSlot* slot;
        const NoteRenderContext* context;
        const NoteEnvelope* envelope;
        double dt;
        double fadeSamples;
        double* left;
        double* right;
        std::uint32_t frames;
        std::uint32_t first; // the sample the note's run starts at
    };
    template <bool kTwoAtOnce> KOVO_LANES_INLINE static void renderNoteRunBody(const NoteRun& run) noexcept;
    static void renderNoteRunAvx2(const NoteRun& run) noexcept;
    static void renderNoteRunAvx512(const NoteRun& run) noexcept;
    // Several sustained notes over the block at once, while each stays clear of the window's edges: each sample's
    // sums get the notes in the group's order. Answers the sample their own runs go on from.
    template <std::size_t kNotes>
    KOVO_LANES_INLINE static std::uint32_t renderSustainedGroupBody(const NoteRun& run,
                                                                    NoteSlot* const* group) noexcept;
    static std::uint32_t renderSustainedGroupAvx2(const NoteRun& run, NoteSlot* const* group,
                                                  std::uint32_t notes) noexcept;
    static std::uint32_t renderSustainedGroupAvx512(const NoteRun& run, NoteSlot* const* group,
                                                    std::uint32_t notes) noexcept;
    // How many samples a sustained head at position may run at rate c before it nears the window's edges, at most
    // frames; 0 when it is near them already.
    static std::uint32_t tightRunLength(double position, double c, double windowStart, double windowEnd,
                                        std::uint32_t frames) noexcept;
    // The note's envelope could end within the next frames samples of dt seconds each.
    static bool mayEndWithin(const NoteSlot& slot, const NoteEnvelope& envelope, double dt,
                             std::uint32_t frames) noexcept;

    std::array<NoteSlot, kNoteCount> slots{};
    std::array<std::uint8_t, kNoteCount> sounding{};
    std::uint32_t soundingSize = 0;
    std::array<std::int16_t, kNoteCount> listIndex{};
    bool lastPositionValid = false;
    double lastPosition = 0.0;
};
} // namespace kovo
