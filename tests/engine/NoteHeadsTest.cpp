/*
 * Drives the heads that play notes from a voice's tape. The first test steps a bare note slot
 * through its envelope by hand; the others call noteOn and noteOff on a voice, render a number of
 * samples and read the slots back. Positions are in tape frames, and with the window, rate and
 * sample count chosen in each test, the expected values can be worked out exactly. Note state such
 * as the last head position moves on only when samples are rendered, so the order of note calls,
 * renders and window changes matters throughout.
 */
#include "engine/VoiceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kovo
{
namespace
{
using testing::kTestRate;
using testing::VoiceFixture;

// Levels of a note's envelope, one per sample, from its start; released after releaseAfter samples.
std::vector<double> envelopeLevels(const NoteEnvelope& envelope, int samples, int releaseAfter, double dt)
{
    // The slot is set up by hand rather than by a voice, so only the envelope arithmetic is under
    // test.
    NoteSlot slot;
    slot.active = true;
    slot.stage = NoteStage::Attack;
    std::vector<double> levels;
    for (int i = 0; i < samples; ++i)
    {
        // The switch comes before the tick, so the entry at index releaseAfter is already the
        // first step of the release.
        if (i == releaseAfter)
        {
            // The release falls from the level reached, not from the sustain level. A note let go
            // at 0.25 during its attack, with a one second release at four samples per second,
            // goes 0.1875, 0.125, 0.0625, 0.
            slot.startLevel = slot.level;
            slot.stage = NoteStage::Release;
            slot.stageSeconds = 0.0;
        }
        bool finished = false;
        // The level is stored before the finished flag is looked at, so the final sample counts
        // towards the length.
        levels.push_back(slot.tickEnvelope(dt, envelope, finished));
        if (finished)
            break;
    }
    return levels;
}

TEST(NoteHeadsTest, EnvelopeStagesFollowTheirSettings)
{
    struct Case
    {
        const char* name;
        double attack, decay, sustain, release;
        int releaseAfter;
        std::vector<std::pair<int, double>> expected; // sample, level
        int length;                                   // samples until the note ends
    };
    const double dt = 0.25; // four samples per second keeps the arithmetic visible
    // In the second case the attack rises by 0.25 a sample to 1.0 at sample 3, and the decay takes
    // 0.125 a sample to reach 0.5 at sample 7. The release at sample 12 needs two samples, 0.25
    // and 0, which makes 14 in all. A stage of zero length is passed within one sample.
    const Case cases[] = {
        {"no attack, no decay", 0.0, 0.0, 0.5, 1.0, 6, {{0, 1.0}, {1, 0.5}, {5, 0.5}, {6, 0.375}, {9, 0.0}}, 10},
        {"linear attack and decay",
         1.0,
         1.0,
         0.5,
         0.5,
         12,
         {{0, 0.25}, {3, 1.0}, {4, 0.875}, {7, 0.5}, {12, 0.25}},
         14},
        {"release during the attack", 2.0, 1.0, 1.0, 1.0, 2, {{0, 0.125}, {1, 0.25}, {2, 0.1875}, {5, 0.0}}, 6},
        {"no release", 0.0, 0.0, 0.8, 0.0, 3, {{2, 0.8}, {3, 0.0}}, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NoteEnvelope envelope;
        envelope.noteAttackSeconds = c.attack;
        envelope.noteDecaySeconds = c.decay;
        envelope.noteSustainLevel = c.sustain;
        envelope.noteReleaseSeconds = c.release;
        const auto levels = envelopeLevels(envelope, 100, c.releaseAfter, dt);
        EXPECT_EQ(static_cast<int>(levels.size()), c.length);
        for (const auto& [sample, level] : c.expected)
        {
            // The length check above lets the test go on after a mismatch, so this must stop it
            // before the vector is indexed out of range.
            ASSERT_LT(sample, static_cast<int>(levels.size()));
            EXPECT_NEAR(levels[sample], level, 1e-12) << "sample " << sample;
        }
    }
}

TEST(NoteHeadsTest, NotesRunAtTheLoopRateTimesTheirPitch)
{
    struct Case
    {
        std::uint8_t note;
        double loopRate;
        double headRate;
    };
    // Note 60 plays at the loop rate and each octave doubles or halves it, keeping the sign for
    // reverse. The result is limited to 4: note 84 at loop rate 1.5 would give 6, and note 127
    // nearly 48. Note 0 is five octaves down, hence 1/32.
    const Case cases[] = {{60, 1.0, 1.0},  {72, 1.0, 2.0},   {48, 1.0, 0.5},      {84, 1.5, 4.0},
                          {127, 1.0, 4.0}, {48, -1.0, -0.5}, {0, 1.0, 1.0 / 32.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.note));
        VoiceFixture fixture(48000, 0, 48000);
        auto& voice = *fixture.voice;
        voice.setRate(c.loopRate);
        ASSERT_EQ(voice.cutToFrame(24000.0, c.loopRate), Status::ok); // well away from the window edges
        fixture.render(1);                                            // the active head takes the loop's rate
        ASSERT_EQ(voice.noteOn(c.note), Status::ok);
        const double start = voice.getNoteHeads().slot(c.note).position;
        fixture.render(10);
        const double moved = voice.getNoteHeads().slot(c.note).position - start;
        EXPECT_NEAR(moved, 10 * c.headRate, 1e-9) << "notes sound with playback off";
        const auto heads = voice.getPlayHeads();
        // The first two entries are the loop's own heads, listed even while playback is off; notes
        // follow them from index 2.
        ASSERT_EQ(heads.size(), 3u);
        EXPECT_EQ(heads[2].kind, PlayHeadSnapshot::kNoteHead);
        EXPECT_EQ(heads[2].note, c.note);
        EXPECT_EQ(heads[2].state, HeadState::FadeIn);
        EXPECT_NEAR(heads[2].rate, c.headRate, 1e-12);
    }
}

TEST(NoteHeadsTest, RefusesNotesPast127AndAnUnpreparedVoice)
{
    // This voice is default constructed and never prepared, so even a valid note is refused, and
    // with a different status from a note out of range.
    TapeVoice unprepared;
    EXPECT_EQ(unprepared.noteOn(60), Status::invalid_state);
    EXPECT_EQ(unprepared.noteOff(60), Status::invalid_state);
    VoiceFixture fixture(480, 0, 480);
    EXPECT_EQ(fixture.voice->noteOn(128), Status::invalid_argument);
    EXPECT_EQ(fixture.voice->noteOff(255), Status::invalid_argument);
    EXPECT_EQ(fixture.voice->noteOff(12), Status::ok) << "releasing a silent note is no error";
    EXPECT_EQ(fixture.voice->getNoteHeads().soundingCount(), 0u);
}

TEST(NoteHeadsTest, RetriggerInTheReleaseRestartsTheAttackWhereTheNoteIs)
{
    VoiceFixture fixture(48000, 0, 48000);
    auto& voice = *fixture.voice;
    voice.noteOn(64);
    fixture.render(1000);
    voice.noteOff(64);
    fixture.render(100);
    // The reference is kept across the second noteOn, which reuses the same slot for the same
    // note, so the checks below see the restarted state through it.
    const auto& slot = voice.getNoteHeads().slot(64);
    ASSERT_EQ(slot.stage, NoteStage::Release);
    const double level = slot.level;
    const double position = slot.position;
    voice.noteOn(64);
    EXPECT_EQ(slot.stage, NoteStage::Attack);
    // The new attack climbs from the level the release had reached, so the retrigger makes no jump
    // in loudness.
    EXPECT_DOUBLE_EQ(slot.startLevel, level);
    EXPECT_DOUBLE_EQ(slot.position, position);
    EXPECT_EQ(voice.getNoteHeads().soundingCount(), 1u);

    voice.noteOff(64);
    // The render runs two samples past 0.1 seconds, so a release that ends a tick late through
    // rounding is still over.
    fixture.render(static_cast<std::uint32_t>(0.1 * kTestRate) + 2);
    EXPECT_FALSE(slot.active) << "the slot frees itself after the release time";
    EXPECT_EQ(voice.getNoteHeads().soundingCount(), 0u);
}

TEST(NoteHeadsTest, NewNotesStartAtTheLastNoteHeadOrAtTheWindowEdge)
{
    VoiceFixture fixture(48000, 1000, 9000);
    auto& voice = *fixture.voice;
    ASSERT_EQ(voice.cutToFrame(5000.0, 1.0), Status::ok);
    voice.noteOn(60);
    EXPECT_DOUBLE_EQ(voice.getNoteHeads().slot(60).position, 5000.0) << "no note yet: at the active head";
    // Note 60 runs at rate 1, so 100 samples take its head from 5000 to 5100, where the next note
    // is expected to start.
    fixture.render(100);
    voice.noteOn(67);
    EXPECT_DOUBLE_EQ(voice.getNoteHeads().slot(67).position, 5100.0) << "where the last listed note head was";

    NoteEnvelope fromTheEdge;
    // In mode 0 a note ignores the last head position and starts at the window start, here frame
    // 1000.
    fromTheEdge.noteMode = 0;
    voice.setNoteEnvelope(fromTheEdge);
    voice.noteOn(70);
    EXPECT_DOUBLE_EQ(voice.getNoteHeads().slot(70).position, 1000.0);

    // Clearing the tape also silences the notes and forgets the last position, so a later note
    // can't start from a place in the old take.
    ASSERT_EQ(voice.clear(), Status::ok);
    EXPECT_EQ(voice.getNoteHeads().soundingCount(), 0u);
    EXPECT_FALSE(voice.getNoteHeads().hasLastPosition());
}

TEST(NoteHeadsTest, RandomStartsDrawOnlyWhenAskedAndFollowTheSlotIndex)
{
    auto offsets = [](std::uint32_t voiceIndex, double percent)
    {
        // Each call builds a fresh voice, so its random sequence starts from the beginning and
        // depends only on the index passed in.
        VoiceFixture fixture(48000, 0, 48000, 0.01, voiceIndex);
        NoteEnvelope envelope;
        envelope.noteMode = 0;
        envelope.noteStartPercent = percent;
        fixture.voice->setNoteEnvelope(envelope);
        std::vector<double> positions;
        for (std::uint8_t note = 40; note < 48; ++note)
        {
            fixture.voice->noteOn(note);
            positions.push_back(fixture.voice->getNoteHeads().slot(note).position);
        }
        return std::make_pair(positions, fixture.voice->getRandomState());
    };
    const auto [none, untouched] = offsets(3, 0.0);
    for (double p : none)
        EXPECT_EQ(p, 0.0);
    // This voice has the same index but never plays a note. Equal states therefore show that eight
    // notes at zero percent drew nothing, and that the buffer size has no part in the seed.
    VoiceFixture reference(480, 0, 480, 0.01, 3);
    EXPECT_EQ(untouched, reference.voice->getRandomState()) << "no draw without a random start";

    const auto first = offsets(3, 100.0).first;
    EXPECT_EQ(first, offsets(3, 100.0).first) << "the same slot draws the same sequence";
    EXPECT_NE(first, offsets(4, 100.0).first);
    for (double p : first)
    {
        EXPECT_GE(p, 0.0);
        EXPECT_LT(p, 48000.0);
    }
    // The window starts at frame 0, so positions are plain offsets and scale directly: a draw that
    // lands on 40000 at 100 percent lands on 10000 at 25.
    const auto quarter = offsets(3, 25.0).first;
    for (std::size_t i = 0; i < quarter.size(); ++i)
        EXPECT_NEAR(quarter[i], first[i] / 4.0, 1e-6) << "the same draws scaled by the percentage";
}

TEST(NoteHeadsTest, CrossingTheWindowEdgeCrossfadesAndACrossingDuringItRestartsIt)
{
    VoiceFixture fixture(48000, 0, 1000, 0.01);
    fixture.fillTape([](double i) { return std::sin(0.05 * i); });
    auto& voice = *fixture.voice;
    ASSERT_EQ(voice.cutToFrame(900.0, 1.0), Status::ok);
    voice.noteOn(84); // rate 4: a crossfade covers 120 samples and 480 frames of tape
    const auto& slot = voice.getNoteHeads().slot(84);
    // At 4 frames a sample, 25 samples cover the 100 frames from 900 to the window end. The head
    // wraps to 0 while the outgoing side of the crossfade carries on from 1000.
    fixture.render(25);
    EXPECT_TRUE(slot.crossfading);
    EXPECT_DOUBLE_EQ(slot.position, 0.0);
    EXPECT_DOUBLE_EQ(slot.crossfadePosition, 1000.0);
    EXPECT_NEAR(slot.crossfadeStep, 4.0 / 480.0, 1e-15);

    // The head needs 50 samples to reach frame 200, so the second crossing comes 10 samples before
    // the end of this render. Without a restart, 60 of the 120 crossfade samples would have passed
    // and the level would have dropped to about half.
    voice.setLoopBounds(0, 200); // the note head reaches the new end while still crossfading
    fixture.render(60);
    EXPECT_TRUE(slot.crossfading);
    EXPECT_LT(slot.position, 200.0);
    EXPECT_GT(slot.crossfadeLevel, 0.5) << "restarted by the second crossing";
}

TEST(NoteHeadsTest, NewWindowFoldsSoundingNotesIntoIt)
{
    VoiceFixture fixture(48000, 0, 48000);
    auto& voice = *fixture.voice;
    ASSERT_EQ(voice.cutToFrame(30500.0, 1.0), Status::ok);
    voice.noteOn(60);
    // The note keeps its offset modulo the window length: 30500 is 20500 past the new start, which
    // leaves 500 in a window of 10000 frames, so it lands on 10500.
    ASSERT_EQ(voice.setLoopBounds(10000, 20000), Status::ok);
    EXPECT_DOUBLE_EQ(voice.getNoteHeads().slot(60).position, 10500.0);
    EXPECT_FALSE(voice.getNoteHeads().hasLastPosition()) << "nothing rendered yet";
    // One sample moves the note to 10501 and records it as the last position. The next window
    // change must fold that stored value too, giving 501.
    fixture.render(1);
    ASSERT_EQ(voice.setLoopBounds(0, 10000), Status::ok);
    EXPECT_DOUBLE_EQ(voice.getNoteHeads().getLastPosition(), 501.0);
}

TEST(NoteHeadsTest, FreeingANoteMovesTheLastListedNoteIntoItsPlace)
{
    VoiceFixture fixture(48000, 0, 48000);
    auto& voice = *fixture.voice;
    NoteEnvelope quick;
    // With no release time the note ends in the first sample rendered after noteOff, so a single
    // sample is enough to free it.
    quick.noteReleaseSeconds = 0.0;
    voice.setNoteEnvelope(quick);
    for (std::uint8_t note : {10, 20, 30, 40})
        voice.noteOn(note);
    voice.noteOff(20);
    // The list goes from 10, 20, 30, 40 to 10, 40, 30. Removal fills the gap with the last entry,
    // so the order of the list is not the order in which notes were started.
    fixture.render(1);
    const auto& notes = voice.getNoteHeads();
    ASSERT_EQ(notes.soundingCount(), 3u);
    EXPECT_EQ(notes.soundingNote(0), 10);
    EXPECT_EQ(notes.soundingNote(1), 40);
    EXPECT_EQ(notes.soundingNote(2), 30);
    voice.noteOn(0);
    voice.noteOn(50); // a never-used slot still says note 0: starting it must not unlist the sounding note 0
    ASSERT_EQ(notes.soundingCount(), 5u);
    EXPECT_EQ(notes.soundingNote(3), 0);
    EXPECT_EQ(notes.soundingNote(4), 50);
}
} // namespace
} // namespace kovo
