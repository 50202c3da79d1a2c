/*
 * Tests the Lua musicutil library through tables of expressions and their expected printed text.
 * Notes are MIDI numbers, where 60 is written C3 and 69 sounds at 440 Hz. Results that are arrays
 * go through the Lua helper join, which is put in front of each expression as setup; it turns a
 * nil result into the word nil and an empty array into an empty string, so the two can be told
 * apart.
 */
#include "LuaExpressionCase.h"

#include <gtest/gtest.h>

namespace zuli
{
namespace
{
using testing::ExpressionCase;
using LuaMusicutilTest = testing::LuaLibraryFixture;

// Prints an array as its elements joined by blanks.
const char* kJoin = "function join(t) if t == nil then return 'nil' end local s = {} "
                    "for i, v in ipairs(t) do s[i] = tostring(v) end return table.concat(s, ' ') end";

TEST_F(LuaMusicutilTest, NotesAndFrequencies)
{
    // Octave numbers start at -2, so note 0 is C-2 and note 127 is G8. Twelve semitones double a
    // frequency, which makes 57 half of 440 and the ratio 4 equal to 24 semitones. Frequencies
    // beyond the note range are held to its ends: 1 Hz gives 0 and 100000 Hz gives 127.
    const ExpressionCase cases[] = {
        {"musicutil.note_num_to_name(61, true), musicutil.note_num_to_name(60, true), musicutil.note_num_to_name(70)",
         "C#3\tC3\tA#"},
        {"musicutil.note_num_to_name(0, true), musicutil.note_num_to_name(127, true)", "C-2\tG8"},
        {"musicutil.note_num_to_freq(69), musicutil.note_num_to_freq(57)", "440.0\t220.0"},
        {"musicutil.freq_to_note_num(440), musicutil.freq_to_note_num(261.63), musicutil.freq_to_note_num(1)",
         "69\t60\t0"},
        {"musicutil.freq_to_note_num(100000)", "127"},
        {"musicutil.interval_to_ratio(12), musicutil.ratio_to_interval(4)", "2.0\t24.0"},
        {"join(musicutil.note_nums_to_names({60, 62, 64}, true))", "C3 D3 E3"},
        {"join(musicutil.freqs_to_note_nums({110, 880}))", "45 81"},
        {"join(musicutil.intervals_to_ratios({0, 12, 24}))", "1.0 2.0 4.0"},
    };
    expectPrinted(cases, kJoin);
}

TEST_F(LuaMusicutilTest, ScaleGeneration)
{
    // A scale includes its closing root, so one octave of major has 8 notes and two have 15. Notes
    // above 127 are left out, which ends the scale from 120 early. Names match in any letter case
    // and by alternative names, and a number picks the scale by its place in the list. A bad root
    // or an unknown name gives nil.
    const ExpressionCase cases[] = {
        {"join(musicutil.generate_scale(60, 'major', 2))", "60 62 64 65 67 69 71 72 74 76 77 79 81 83 84"},
        {"join(musicutil.generate_scale(60, 'dorian'))", "60 62 63 65 67 69 70 72"},
        {"join(musicutil.generate_scale(60, 'IONIAN'))", "60 62 64 65 67 69 71 72"},
        {"join(musicutil.generate_scale(57, 2))", "57 59 60 62 64 65 67 69"},
        {"join(musicutil.generate_scale(120, 'major', 2))", "120 122 124 125 127"},
        {"join(musicutil.generate_scale(128)), join(musicutil.generate_scale(-1)), join(musicutil.generate_scale('x'))",
         "nil\tnil\tnil"},
        {"join(musicutil.generate_scale(60, 'no such scale'))", "nil"},
        {"join(musicutil.generate_scale_of_length(60, 'minor pentatonic', 7))", "60 63 65 67 70 72 75"},
        {"#musicutil.generate_scale_of_length(60)", "8"},
        {"#musicutil.SCALES, #musicutil.CHORDS, #musicutil.SCALE_CHORD_DEGREES", "41\t27\t9"},
        {"musicutil.SCALES[39].name, join(musicutil.SCALES[39].intervals)", "In Sen Pou\t0 1 5 2 8 12"},
    };
    expectPrinted(cases, kJoin);
}

TEST_F(LuaMusicutilTest, ChordGenerationAndChordsOfScales)
{
    // An inversion moves the lowest notes up an octave: minor 7 on 60 loses 60 and gains 72. For a
    // chord of four notes, inversion 9 acts as 3. As in scales, notes above 127 are dropped, which
    // leaves three of the major 13. The eighth degree repeats the chords of the first. A note
    // outside the scale gives an empty list, whereas a bad root gives nil.
    const ExpressionCase cases[] = {
        {"join(musicutil.generate_chord(60))", "60 64 67"},
        {"join(musicutil.generate_chord(60, 'minor 7', 1))", "63 67 70 72"},
        {"join(musicutil.generate_chord(60, 'Maj7', 9))", "71 72 76 79"},
        {"join(musicutil.generate_chord(120, 'major 13'))", "120 124 127"},
        {"join(musicutil.generate_chord(200)), join(musicutil.generate_chord(60, 'nope'))", "nil\tnil"},
        // Major scale, degree 1: every chord whose notes stay in C major.
        {"join(musicutil.SCALES[1].chords[1])", "1 2 3 4 5 6 7 14"},
        {"join(musicutil.SCALES[1].chords[7])", "24 26"},
        {"#musicutil.SCALES[1].chords, join(musicutil.SCALES[1].chords[8])", "8\t1 2 3 4 5 6 7 14"},
        {"join(musicutil.chord_types_for_note(62, 60, 'major'))",
         "Sus4 Seventh sus4 Minor Minor 6 Minor 7 Minor 69 Minor 9 Minor 11 Minor 13"},
        {"join(musicutil.chord_types_for_note(61, 60, 'major')), join(musicutil.chord_types_for_note(61, 200))",
         "\tnil"},
    };
    expectPrinted(cases, kJoin);
}

TEST_F(LuaMusicutilTest, RomanNumeralChords)
{
    // The numeral picks the scale degree, its letter case tells major from minor, and the suffix
    // adds to the chord: V7 in C starts on 67. The signs °, o and * mean the same diminished
    // triad. With a seventh, ø ends on 81 and ° one semitone lower, on 80. A trailing b or c asks
    // for the first or second inversion. Degree 9 is answered as degree 7, while an unknown
    // numeral and the whole tone scale give nil.
    const ExpressionCase cases[] = {
        {"join(musicutil.generate_chord_roman(60, 'major', 'V7'))", "67 71 74 77"},
        {"join(musicutil.generate_chord_roman(60, 'major'))", "60 64 67"},
        {"join(musicutil.generate_chord_roman(60, 'natural minor', 'ii°'))", "62 65 68"},
        {"join(musicutil.generate_chord_roman(60, 'natural minor', 'iio'))", "62 65 68"},
        {"join(musicutil.generate_chord_roman(60, 'natural minor', 'ii*'))", "62 65 68"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'viiø7'))", "71 74 77 81"},
        {"join(musicutil.generate_chord_roman(60, 'harmonic minor', 'i♮7'))", "60 63 67 71"},
        {"join(musicutil.generate_chord_roman(60, 'harmonic minor', 'III+M7'))", "63 67 71 74"},
        {"join(musicutil.generate_chord_roman(60, 'harmonic minor', 'III+'))", "63 67 71"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'IM7'))", "60 64 67 71"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'ii7'))", "62 65 69 72"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'vii°7'))", "71 74 77 80"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'IV6'))", "65 69 72 74"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'IV6-9'))", "65 69 72 74 79"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'ii9'))", "62 65 69 72 76"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'Ib')), join(musicutil.generate_chord_roman(60, 1, "
         "'Ic'))",
         "64 67 72\t67 72 76"},
        {"join(musicutil.generate_chord_roman(60, 'major', 'viii')), join(musicutil.generate_chord_roman(60, 'major', "
         "'q'))",
         "nil\tnil"},
        {"join(musicutil.generate_chord_scale_degree(60, 'major', 5, true))", "67 71 74 77"},
        {"join(musicutil.generate_chord_scale_degree(60, 'major', 9))", "71 74 77"},
        {"join(musicutil.generate_chord_scale_degree(60, 'locrian', 1))", "60 63 66"},
        {"join(musicutil.generate_chord_scale_degree(60, 'whole tone', 1))", "nil"},
    };
    expectPrinted(cases, kJoin);
}

TEST_F(LuaMusicutilTest, Snapping)
{
    // The nearest entry wins, and a tie goes to the lower one: 61 lies one step from both 60 and
    // 62 and becomes 60. Notes beyond either end take the first or last entry, and an array with a
    // single entry always yields that entry.
    const ExpressionCase cases[] = {
        {"musicutil.snap_note_to_array(61, {60, 62, 64})", "60"},
        {"musicutil.snap_note_to_array(63.5, {60, 62, 64})", "64"},
        {"musicutil.snap_note_to_array(90, {60, 62, 64}), musicutil.snap_note_to_array(10, {60, 62, 64})", "64\t60"},
        {"musicutil.snap_note_to_array(5, {7})", "7"},
        {"join(musicutil.snap_notes_to_array({59, 61, 66}, {60, 64, 67}))", "60 60 67"},
    };
    expectPrinted(cases, kJoin);
}
} // namespace
} // namespace zuli
