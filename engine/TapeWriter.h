#pragma once

#include "WriteResampler.h"

#include <cstddef>
#include <cstdint>

namespace kovo
{
// The lowest frame written and one past the highest; every written frame widens it.
struct RecordedRange
{
    std::uint32_t startFrame = 0;
    std::uint32_t endFrame = 0;

    void widen(std::uint32_t frame, std::uint32_t capacity) noexcept
    {
        startFrame = frame < startFrame ? frame : startFrame;
        const std::uint32_t next = frame + 1 < capacity ? frame + 1 : capacity;
        endFrame = next > endFrame ? next : endFrame;
    }
};

// A one-pole low-pass along the tape on the material that recording keeps, so a loop darkens a little
// with every overdub pass. The state is the last kept frame written.
struct KeepFilter
{
    StereoPair last = stereo(0.0);
    bool hasLast = false;
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
    double coefficient = 1.0;

    void setCutoff(double hz) noexcept;
    // The kept part of an old frame: low-passed along the tape while a cutoff is on. setCutoff must have seen
    // the cutoff (or 0 when it is off) first.
    StereoPair keepOld(StereoPair old, bool filtered) noexcept
    {
        if (filtered && hasLast)
            old = last + coefficient * (old - last);
        last = old;
        hasLast = true;
        return old;
    }
};

struct StereoFrame
{
    double left = 0.0;
    double right = 0.0;
};

// The write head of a voice. It records a few frames behind the active play head at the head's rate:
// resampled so that the input plays back at pitch, low-passed first above rate 1 so that the
// time-compressed input does not alias, and mixed with what the tape holds. Audio thread only.
class TapeWriter
{
public:
    static constexpr std::uint32_t kMaxWrittenFrames = 2048;
    static constexpr double kFramesBehindHead = 8.0;

    void init(double* left, double* right, std::uint32_t capacity, double sampleRate) noexcept;
    void setWindow(std::uint32_t start, std::uint32_t end) noexcept;
    void setRate(double rate) noexcept { writeRate = rate; }
    double getRate() const noexcept { return writeRate; }
    void setActive(bool on) noexcept { active = on; }
    bool isActive() const noexcept { return active; }
    void setAntiAliasCutoff(double hz) noexcept;

    // The new frame from the old one and the input; the keep filter acts on the kept part only.
    StereoPair mix(StereoPair old, StereoPair input, double keep, double write, double keepCutoffHz) noexcept;
    StereoFrame mix(double oldLeft, double oldRight, double inputLeft, double inputRight, double keep, double write,
                    double keepCutoffHz) noexcept;

    // One sample of recording with the active head at headPosition moving at headRate (both before the
    // heads moved). Frames written are listed in writtenFrames() and widen the recorded range.
    void write(double headPosition, double headRate, StereoPair input, double keep, double write, double keepCutoffHz,
               RecordedRange& recorded) noexcept;
    void write(double headPosition, double headRate, double inputLeft, double inputRight, double keep, double write,
               double keepCutoffHz, RecordedRange& recorded) noexcept
    {
        this->write(headPosition, headRate, stereo(inputLeft, inputRight), keep, write, keepCutoffHz, recorded);
    }
    // Whether writeRun may record the next frames samples at the present rate: at most one frame per sample, the
    // whole run's frames fit the written list, and the window is long enough that none of them lies where the head
    // reads during the run, so the heads may be read for the whole run before it is written.
    bool canWriteRun(std::uint32_t frames) const noexcept;
    // frames samples of write with the head starting at headPosition and moving headStep per sample (0 while the
    // heads are silent and stand still) at headRate; the input is given per sample. The frames of the whole run
    // are listed in writtenFrames(), after those already there. While the rate is at most 1 nothing reads the
    // anti-alias filter's output, only its state must follow the input: with leaveFilterOwed such a run leaves those
    // steps owed, to be settled (with other writers' at once) while the input is still there and before the writer is
    // used again; otherwise it settles them itself.
    void writeRun(double headPosition, double headStep, double headRate, const double* inputLeft,
                  const double* inputRight, std::uint32_t frames, double keep, double write, double keepCutoffHz,
                  RecordedRange& recorded, bool leaveFilterOwed = false) noexcept;
    bool owesFilterSteps() const noexcept { return owed.frames > 0; }
    // The owed steps, if any, one after another.
    void settleAntiAlias() noexcept;
    // The owed steps of every writer given (each owing some), each with exactly its own results: in the AVX2 and
    // AVX-512 builds several at a time in sets of 256-bit lanes.
    static void settleAntiAlias(TapeWriter* const* writers, std::size_t count) noexcept;

    const std::uint32_t* writtenFrames() const noexcept { return written; }
    std::uint32_t writtenCount() const noexcept { return writtenSize; }
    bool writtenOverflowed() const noexcept { return writtenOverflow; }
    void clearWritten() noexcept;
    const KeepFilter& keepFilter() const noexcept { return keep; }

private:
    // Both channels' state of the anti-alias filter.
    struct AntiAliasState
    {
        StereoPair previous = stereo(0.0), s1 = stereo(0.0), s2 = stereo(0.0);
    };
    struct AntiAliasCoefficients
    {
        double a, b, d, e;
    };
    StereoPair filterAntiAlias(AntiAliasState& state, StereoPair x) const noexcept;
    static StereoPair filterAntiAlias(AntiAliasState& state, const AntiAliasCoefficients& k, StereoPair x) noexcept;
    // What a slow run reads (the input and the head's motion) and carries forward (the writer's state).
    struct SlowRunInput
    {
        const double* left;
        const double* right;
        std::uint32_t frames;
        double headPosition, headStep, direction;
    };
    struct SlowRunState
    {
        StereoWriteResampler::Run resampler;
        StereoPair keptLast;
        bool hasKeptLast, kept;
        double at, atDirection;
        bool atValid;
        RecordedRange range;
        std::uint32_t listed;
        bool overflow;
    };
    // What stays the same through a slow run; its bodies copy it into a local, which the tape's stores cannot alias.
    struct SlowRunSettings
    {
        double headRate;
        double keepGain, writeGain;
        bool keepFiltered;
        double keepCoefficient;
        double* left;
        double* right;
        std::uint32_t capacity, start, end;
        std::uint32_t* written;
    };
    struct SlowRun
    {
        SlowRunInput input;
        SlowRunSettings settings;
        SlowRunState state;
    };
    // What the kept part of an old frame goes through in a settled run: nothing kept, kept as it is, or low-passed.
    enum class KeepMode
    {
        None,
        Plain,
        Filtered,
    };
    static void writeSlowRunBody(SlowRun& run) noexcept;
    // Eight writers' filters in four sets of lanes: the chain of each step is long, so more of them side by side keep
    // the processor busy.
    static constexpr std::size_t kSettledTogether = 8;
    static void settleAntiAliasTogetherAvx2(TapeWriter* const* group, std::size_t count) noexcept;
    // Whether the owed steps leave the filter's state as it is: silence into a filter at rest.
    bool owedStepsKeepRest() const noexcept;
    template <KeepMode kKeep>
    KOVO_LANES_INLINE static void writeSettledSamples(const SlowRun& run, SlowRunState& state,
                                                      std::uint32_t first) noexcept;
    static void writeSlowRunAvx2(SlowRun& run) noexcept;
    static void writeSlowRunAvx512(SlowRun& run) noexcept;
    double foldIntoWindow(double position) const noexcept;
    void writeSamples(double headPosition, double headStep, double headRate, const double* inputLeft,
                      const double* inputRight, std::uint32_t frames, double keep, double write, double keepCutoffHz,
                      RecordedRange& recorded) noexcept;

    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t writeStartFrame = 0;
    std::uint32_t writeEndFrame = 0;
    double sampleRate = 48000.0;
    double writeRate = 1.0;
    bool active = false;
    double position = 0.0;
    double direction = 1.0;
    bool positionValid = false;
    AntiAliasState antiAliasState;
    // The input of filter steps a slow run left owed.
    struct OwedSteps
    {
        const double* left = nullptr;
        const double* right = nullptr;
        std::uint32_t frames = 0;
    } owed;
    double coefficientA = 0.0, coefficientB = 0.0, coefficientD = 0.0, coefficientE = 0.0;
    double lastCutoff = 0.0;
    KeepFilter keep;
    StereoWriteResampler resampler;
    std::uint32_t written[kMaxWrittenFrames] = {};
    std::uint32_t writtenSize = 0;
    bool writtenOverflow = false;
};
} // namespace kovo
