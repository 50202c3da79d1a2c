/*
 * Limits a loop's note settings to their playable ranges and tells whether they are all finite
 * numbers. clampNoteEnvelope works on a copy, so noteMode passes through untouched. A NaN passes
 * through std::clamp too, because both of its comparisons are false, so clamping can't stand in
 * for isNoteEnvelopeFinite.
 */
#include "NoteEnvelope.h"

#include "SettingClamps.h"

#include <algorithm>

namespace kovo
{
namespace
{
// Shared by attack, decay and release, so 25 seconds becomes 20 in each of them.
constexpr double kMaxStageSeconds = 20.0;
constexpr double kMaxResetEverySeconds = 60.0;
constexpr double kMaxPercent = 100.0;
} // namespace

NoteEnvelope clampNoteEnvelope(const NoteEnvelope& envelope) noexcept
{
    NoteEnvelope clamped = envelope;
    clamped.noteAttackSeconds = std::clamp(envelope.noteAttackSeconds, 0.0, kMaxStageSeconds);
    clamped.noteDecaySeconds = std::clamp(envelope.noteDecaySeconds, 0.0, kMaxStageSeconds);
    clamped.noteSustainLevel = std::clamp(envelope.noteSustainLevel, 0.0, 1.0);
    clamped.noteReleaseSeconds = std::clamp(envelope.noteReleaseSeconds, 0.0, kMaxStageSeconds);
    clamped.noteStartPercent = std::clamp(envelope.noteStartPercent, 0.0, kMaxPercent);
    clamped.resetEverySeconds = std::clamp(envelope.resetEverySeconds, 0.0, kMaxResetEverySeconds);
    clamped.resetToPercent = std::clamp(envelope.resetToPercent, 0.0, kMaxPercent);
    return clamped;
}

bool isNoteEnvelopeFinite(const NoteEnvelope& e) noexcept
{
    return allFinite(e.noteAttackSeconds, e.noteDecaySeconds, e.noteSustainLevel, e.noteReleaseSeconds,
                     e.noteStartPercent, e.resetEverySeconds, e.resetToPercent);
}
} // namespace kovo
