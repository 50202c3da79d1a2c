#pragma once

#include <cstdint>

namespace kovo
{
// A loop's note settings (attack-decay-sustain-release of its note heads, where new notes start) and its
// reset-every timer, which moves the play heads.
struct NoteEnvelope
{
    static constexpr std::uint8_t kStartAtLastNote = 1;

    double noteAttackSeconds = 0.005;
    double noteDecaySeconds = 0.05;
    double noteSustainLevel = 1.0;
    double noteReleaseSeconds = 0.1;
    // 1: a new note starts where the last note head is; any other value: at the window start (end backwards).
    std::uint8_t noteMode = kStartAtLastNote;
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
};

// Every time and level clamped into its range; the note mode is kept as it is.
NoteEnvelope clampNoteEnvelope(const NoteEnvelope& envelope) noexcept;

bool isNoteEnvelopeFinite(const NoteEnvelope& envelope) noexcept;
} // namespace kovo
