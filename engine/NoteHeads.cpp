#include "NoteHeads.h"

#include "CubicRead.h"
#include "HeadPair.h"
#include "WindowFold.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kMaxRate = 4.0;
constexpr double kPercent = 100.0;
constexpr std::uint32_t kRandomMultiplier = 1664525u;
constexpr std::uint32_t kRandomIncrement = 1013904223u;
constexpr double kRandomScale = 4294967295.0;

// The share x of a stage of the given length after dt more seconds in it.
double stageProgress(NoteSlot& slot, double dt, double seconds) noexcept
{
    slot.stageSeconds += dt;
    return std::clamp(slot.stageSeconds / seconds, 0.0, 1.0);
}
} // namespace

double NoteSlot::tickEnvelope(double dt, const NoteEnvelope& envelope, bool& finished) noexcept
{
    finished = false;
    switch (stage)
    {
    case NoteStage::Attack:
        if (envelope.noteAttackSeconds > 0.0)
        {
            const double x = stageProgress(*this, dt, envelope.noteAttackSeconds);
            level = startLevel + (1.0 - startLevel) * x;
            if (x >= 1.0)
            {
                startLevel = level;
                stage = NoteStage::Decay;
                stageSeconds = 0.0;
            }
        }
        else
        {
            level = startLevel = 1.0;
            stage = NoteStage::Decay;
            stageSeconds = 0.0;
        }
        return level;
    case NoteStage::Decay:
        if (envelope.noteDecaySeconds > 0.0)
        {
            const double x = stageProgress(*this, dt, envelope.noteDecaySeconds);
            level = startLevel + (envelope.noteSustainLevel - startLevel) * x;
            if (x >= 1.0)
            {
                stage = NoteStage::Sustain;
                startLevel = level = envelope.noteSustainLevel;
                stageSeconds = 0.0;
            }
            return level;
        }
        stage = NoteStage::Sustain;
        startLevel = envelope.noteSustainLevel;
        stageSeconds = 0.0;
        level = envelope.noteSustainLevel;
        return level;
    case NoteStage::Sustain:
        level = envelope.noteSustainLevel;
        return level;
    case NoteStage::Release:
        if (envelope.noteReleaseSeconds > 0.0)
        {
            const double x = stageProgress(*this, dt, envelope.noteReleaseSeconds);
            level = startLevel * (1.0 - x);
            if (x < 1.0)
                return level;
        }
        break;
    case NoteStage::Idle:
        break;
    }
    finished = true;
    level = 0.0;
    return 0.0;
}

PlayHeadSnapshot describeNoteHead(const NoteSlot& slot, double activeRate) noexcept
{
    PlayHeadSnapshot snapshot;
    snapshot.kind = PlayHeadSnapshot::kNoteHead;
    switch (slot.stage)
    {
    case NoteStage::Attack:
        snapshot.state = HeadState::FadeIn;
        break;
    case NoteStage::Decay:
    case NoteStage::Sustain:
        snapshot.state = HeadState::Playing;
        break;
    case NoteStage::Release:
        snapshot.state = HeadState::FadeOut;
        break;
    case NoteStage::Idle:
        snapshot.state = HeadState::Stopped;
        break;
    }
    snapshot.rate = std::clamp(activeRate * slot.pitchRatio, -kMaxRate, kMaxRate);
    snapshot.gain = slot.level;
    snapshot.note = slot.note;
    snapshot.fadingOut = slot.stage == NoteStage::Release;
    return snapshot;
}

NoteHeads::NoteHeads() noexcept
{
    listIndex.fill(-1);
}

void NoteHeads::start(std::uint8_t note, const NoteStart& where, std::uint32_t& rng) noexcept
{
    auto& s = slots[note];
    if (!s.active)
    {
        free(note);
        list(note);
        s.pitchRatio = std::exp2((static_cast<double>(note) - 60.0) / 12.0);
        const auto& envelope = *where.envelope;
        const auto fold = [&](double position) { return foldIntoWindow(position, where.windowStart, where.windowEnd); };
        double base = where.headRate < 0.0 ? where.windowEnd : where.windowStart;
        if (envelope.noteMode == NoteEnvelope::kStartAtLastNote)
            base = fold(lastPositionValid ? lastPosition : where.headPosition);
        double offset = 0.0;
        // The generator only moves when a random start is asked for.
        if (envelope.noteStartPercent > 0.0)
        {
            rng = rng * kRandomMultiplier + kRandomIncrement;
            offset = rng / kRandomScale * envelope.noteStartPercent;
        }
        s.position = fold(base + offset / kPercent * (where.windowEnd - where.windowStart));
    }
    s.active = true;
    s.stage = NoteStage::Attack;
    s.startLevel = s.level;
    s.stageSeconds = 0.0;
}

void NoteHeads::release(std::uint8_t note) noexcept
{
    auto& s = slots[note];
    if (!s.active || s.stage == NoteStage::Idle || s.stage == NoteStage::Release)
        return;
    s.startLevel = s.level;
    s.stage = NoteStage::Release;
    s.stageSeconds = 0.0;
}

void NoteHeads::list(std::uint8_t note) noexcept
{
    auto& s = slots[note];
    s.active = true;
    s.note = note;
    listIndex[note] = static_cast<std::int16_t>(soundingSize);
    sounding[soundingSize++] = note;
}

void NoteHeads::free(std::uint8_t note) noexcept
{
    // The slot is found by its own index: a free slot's note field says nothing about the list.
    const auto index = listIndex[note];
    if (index >= 0 && static_cast<std::uint32_t>(index) < soundingSize && sounding[index] == note)
    {
        const auto last = sounding[soundingSize - 1];
        sounding[index] = last;
        listIndex[last] = index;
        --soundingSize;
        listIndex[note] = -1;
    }
    auto& s = slots[note];
    s.active = false;
    s.stage = NoteStage::Idle;
    s.level = s.startLevel = s.stageSeconds = 0.0;
    s.crossfading = false;
    s.crossfadePosition = 0.0;
    s.crossfadeLevel = 1.0;
    s.crossfadeStep = 1.0;
}

void NoteHeads::releaseAll() noexcept
{
    for (std::uint32_t note = 0; note < kNoteCount; ++note)
        slots[note] = NoteSlot{};
    soundingSize = 0;
    listIndex.fill(-1);
}

void NoteHeads::forgetLastPosition(double position) noexcept
{
    lastPositionValid = false;
    lastPosition = position;
}

void NoteHeads::foldInto(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept
{
    for (std::uint32_t i = 0; i < soundingSize; ++i)
    {
        auto& s = slots[sounding[i]];
        s.position = foldIntoWindow(s.position, windowStart, windowEnd);
        if (s.crossfading)
            s.crossfadePosition = foldIntoWindow(s.crossfadePosition, windowStart, windowEnd);
    }
    if (lastPositionValid)
        lastPosition = foldIntoWindow(lastPosition, windowStart, windowEnd);
}

void NoteHeads::prefetch(const TapeView& tape, double rate, std::uint32_t frames) const noexcept
{
    for (std::uint32_t i = 0; i < soundingSize; ++i)
    {
        const auto& s = slots[sounding[i]];
        prefetchTapeSpan(tape.left, tape.right, tape.capacity, s.position, s.pitchRatio * rate, frames);
    }
}

void NoteHeads::render(const NoteRenderContext& context, const NoteEnvelope& envelope, StereoPair& sum) noexcept
{
    const auto& tape = context.tape;
    if (soundingSize == 0 || tape.left == nullptr || tape.right == nullptr || tape.capacity == 0)
        return;
    const double dt = context.sampleRate > 0.0 ? 1.0 / context.sampleRate : 0.0;
    const double fadeSamples = fadeLengthSamples(context.sampleRate, context.fadeSeconds);
    std::uint32_t i = 0;
    while (i < soundingSize)
    {
        const auto note = sounding[i];
        auto& s = slots[note];
        bool finished = false;
        const double e = s.tickEnvelope(dt, envelope, finished);
        if (finished)
        {
            free(note); // the last listed note moves into place i
            continue;
        }
        const double c = std::clamp(s.pitchRatio * context.rate, -kMaxRate, kMaxRate);
        if (e > 0.0)
        {
            const StereoPair incoming = readCubicWrapped(tape.left, tape.right, tape.capacity, s.position);
            if (s.crossfading)
            {
                const StereoPair outgoing =
                    readCubicWrapped(tape.left, tape.right, tape.capacity, s.crossfadePosition);
                const double gainOld = fadeGain(std::clamp(s.crossfadeLevel, 0.0, 1.0));
                const double gainNew = fadeGain(std::clamp(1.0 - s.crossfadeLevel, 0.0, 1.0));
                sum += e * (gainNew * incoming + gainOld * outgoing);
            }
            else
                sum += e * incoming;
        }
        if (s.crossfading)
        {
            s.crossfadePosition += c;
            s.crossfadeLevel = std::clamp(s.crossfadeLevel - s.crossfadeStep, 0.0, 1.0);
            if (s.crossfadeLevel <= 0.0)
            {
                s.crossfading = false;
                s.crossfadePosition = 0.0;
                s.crossfadeLevel = 1.0;
                s.crossfadeStep = 1.0;
            }
        }
        const double next = s.position + c;
        const bool crossedForward = c >= 0.0 && next >= tape.windowEnd;
        const bool crossedBackward = c < 0.0 && next < tape.windowStart;
        if (crossedForward || crossedBackward)
        {
            s.crossfading = true;
            s.crossfadePosition = next;
            s.crossfadeLevel = 1.0;
            s.crossfadeStep = cutFadeStep(c, fadeSamples);
            s.position = crossedForward ? tape.windowStart : tape.windowEnd;
        }
        else
            s.position = next;
        lastPositionValid = true;
        lastPosition = s.position;
        ++i;
    }
}
} // namespace kovo
