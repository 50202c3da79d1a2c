// Renders the instrument's first-run sample: a short flute melody, synthesised so that the project owns every byte.
// Built and run by the resources build at configure time; writes a 16-bit stereo 48 kHz WAV file.
//
// The voice is additive: a few harmonics whose balance follows register and loudness, delayed vibrato, breath
// noise and a tongued chiff at each articulation, then a small stereo room. The random source is seeded, so the
// file comes out the same on every build.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr double kDurationSeconds = 29.7;
constexpr double kBeatsPerMinute = 72.0;
constexpr double kLeadInSeconds = 0.35;
constexpr double kPeakLevel = 0.708; // -3 dBFS
constexpr double kTwoPi = 6.283185307179586;

// One note of the melody; midi 0 is a breath (rest). Notes inside a phrase are slurred into each other.
struct Note
{
    int midi;
    double beats;
    double loudness; // 0..1
};

// Four phrases in D major, each ending on a breath.
const std::vector<Note>& melody()
{
    static const std::vector<Note> notes = {
        {69, 1.0, 0.55}, {74, 1.0, 0.65}, {78, 1.5, 0.75}, {76, 0.5, 0.65}, {74, 2.0, 0.70}, {71, 1.0, 0.55},
        {0, 1.0, 0.0},   {73, 1.0, 0.60}, {76, 1.0, 0.68}, {81, 1.5, 0.85}, {79, 0.5, 0.75}, {78, 1.0, 0.72},
        {76, 1.0, 0.66}, {74, 1.5, 0.60}, {0, 0.5, 0.0},   {78, 1.0, 0.70}, {79, 0.5, 0.74}, {81, 0.5, 0.80},
        {83, 2.0, 0.90}, {81, 1.0, 0.80}, {78, 1.0, 0.70}, {76, 1.0, 0.62}, {0, 1.0, 0.0},   {74, 1.0, 0.58},
        {76, 0.5, 0.62}, {78, 0.5, 0.66}, {76, 1.0, 0.60}, {73, 1.0, 0.56}, {74, 4.0, 0.62}, {0, 2.0, 0.0},
    };
    return notes;
}

// xorshift64*: small, fast and identical on every platform.
class Noise
{
public:
    explicit Noise(std::uint64_t seed) : state(seed) {}

    // Uniform in [-1, 1).
    double next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const std::uint64_t bits = state * 0x2545F4914F6CDD1DULL;
        return static_cast<double>(bits >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state;
};

// Trapezoidal state-variable filter; band-pass output, cutoff changeable per sample.
class BandPass
{
public:
    void set(double cutoffHz, double q)
    {
        g = std::tan(3.141592653589793 * std::min(cutoffHz, kSampleRate * 0.45) / kSampleRate);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
    }

    double process(double x)
    {
        const double v1 = a1 * (ic1 + g * (x - ic2));
        const double v2 = ic2 + g * v1;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return v1 * k;
    }

private:
    double g = 0.0, k = 1.0, a1 = 1.0, ic1 = 0.0, ic2 = 0.0;
};

double midiToHz(double midi)
{
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

double smoothStep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// The melody as a timeline: which note sounds at a time, how long it has sounded, and the phrase envelope.
struct ScorePoint
{
    double midi = 0.0;
    double loudness = 0.0;
    double secondsIntoNote = 0.0;
    double noteSeconds = 0.0;
    bool sounding = false;
    bool phraseStart = false; // the note follows a breath
    double secondsToBreath = 1e9;
};

class Score
{
public:
    Score()
    {
        const double beatSeconds = 60.0 / kBeatsPerMinute;
        double t = kLeadInSeconds;
        for (const auto& n : melody())
        {
            events.push_back({t, n.beats * beatSeconds, n});
            t += n.beats * beatSeconds;
        }
    }

    ScorePoint at(double t) const
    {
        ScorePoint p;
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            const auto& e = events[i];
            if (t < e.start || t >= e.start + e.seconds)
                continue;
            if (e.note.midi == 0)
                return p;
            p.sounding = true;
            p.midi = e.note.midi;
            p.loudness = e.note.loudness;
            p.secondsIntoNote = t - e.start;
            p.noteSeconds = e.seconds;
            p.phraseStart = i == 0 || events[i - 1].note.midi == 0;
            double end = e.start + e.seconds;
            for (std::size_t j = i + 1; j < events.size() && events[j].note.midi != 0; ++j)
                end = events[j].start + events[j].seconds;
            p.secondsToBreath = end - t;
            return p;
        }
        return p;
    }

private:
    struct Event
    {
        double start;
        double seconds;
        Note note;
    };
    std::vector<Event> events;
};

// Renders the dry flute line, one sample per call.
class FluteVoice
{
public:
    double render(const ScorePoint& p)
    {
        constexpr double dt = 1.0 / kSampleRate;
        if (p.sounding)
        {
            if (!wasSounding || p.midi != targetMidi)
            {
                // A breath resets the pitch; inside a phrase the new note is slurred with a short glide.
                if (!wasSounding)
                    currentMidi = p.midi;
                targetMidi = p.midi;
                chiff = p.phraseStart ? 1.0 : 0.45;
            }
            targetLoudness = p.loudness;
        }
        wasSounding = p.sounding;

        // Pitch glides in the log domain with a 20 ms time constant.
        currentMidi += (targetMidi - currentMidi) * (1.0 - std::exp(-dt / 0.020));

        // Phrase envelope: a soft onset after each breath and a short taper before the next one.
        const double phraseGain = p.sounding ? smoothStep(p.secondsIntoNote / 0.07 + (p.phraseStart ? 0.0 : 1.0)) *
                                                   smoothStep(p.secondsToBreath / 0.18)
                                             : 0.0;
        // Articulation dip at slurred note changes, and a gentle swell through long notes.
        const double dip =
            p.sounding && !p.phraseStart ? 1.0 - 0.35 * (1.0 - smoothStep(p.secondsIntoNote / 0.03)) : 1.0;
        const double swell =
            p.sounding ? 0.9 + 0.1 * smoothStep(p.secondsIntoNote / std::max(p.noteSeconds, 0.2)) : 1.0;
        loudness += (targetLoudness - loudness) * (1.0 - std::exp(-dt / 0.05));
        const double amplitude = phraseGain * dip * swell * (0.35 + 0.65 * loudness);

        // Vibrato begins a quarter of a second into a note and grows over 0.4 s.
        vibratoPhase += kTwoPi * (5.3 + 0.25 * std::sin(kTwoPi * 0.13 * timeSeconds)) * dt;
        const double vibratoDepth = p.sounding ? smoothStep((p.secondsIntoNote - 0.25) / 0.4) : 0.0;
        const double vibrato = std::sin(vibratoPhase) * vibratoDepth;
        const double hz = midiToHz(currentMidi + vibrato * 0.12);
        phase += kTwoPi * hz * dt;
        if (phase > kTwoPi * 64.0)
            phase -= kTwoPi * 64.0;

        // Upper harmonics grow with loudness and thin out in the high register.
        const double brightness = loudness * std::clamp(1.3 - (currentMidi - 69.0) / 30.0, 0.4, 1.2);
        const std::array<double, 6> harmonics = {1.0,
                                                 0.22 + 0.25 * brightness,
                                                 0.05 + 0.16 * brightness,
                                                 0.07 * brightness,
                                                 0.035 * brightness,
                                                 0.015 * brightness};
        double tone = 0.0;
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            tone += harmonics[h] * std::sin(phase * static_cast<double>(h + 1) + 0.7 * static_cast<double>(h));
        tone *= 1.0 + 0.06 * vibrato;

        // Breath: noise focused around the second harmonic, plus a brighter burst at each articulation.
        if ((sampleCount++ & 31) == 0)
        {
            breathFilter.set(hz * 2.0, 1.6);
            chiffFilter.set(hz * 3.2, 2.5);
        }
        const double white = noise.next();
        const double breath = breathFilter.process(white) * 0.11;
        const double chiffBurst = chiffFilter.process(white) * 0.5 * chiff;
        chiff *= std::exp(-dt / 0.028);

        timeSeconds += dt;
        return amplitude * (tone * 0.42 + breath) + phraseGain * chiffBurst * 0.35;
    }

private:
    Noise noise{0x6b6f766f666c7574ULL};
    BandPass breathFilter, chiffFilter;
    double phase = 0.0, vibratoPhase = 0.0, timeSeconds = 0.0;
    double currentMidi = 69.0, targetMidi = 69.0;
    double loudness = 0.0, targetLoudness = 0.0, chiff = 0.0;
    bool wasSounding = false;
    std::uint64_t sampleCount = 0;
};

// A small room: early reflections that differ per side, then a damped comb and all-pass tail.
class Room
{
public:
    explicit Room(int side)
    {
        const int offset = side * 23;
        for (std::size_t i = 0; i < combs.size(); ++i)
            combs[i].buffer.assign(static_cast<std::size_t>(kCombLengths[i] + offset), 0.0);
        for (std::size_t i = 0; i < allPasses.size(); ++i)
            allPasses[i].buffer.assign(static_cast<std::size_t>(kAllPassLengths[i] + offset / 2), 0.0);
        taps = side == 0 ? std::array<Tap, 3>{{{0.011, 0.32}, {0.023, 0.21}, {0.037, 0.14}}}
                         : std::array<Tap, 3>{{{0.013, 0.30}, {0.019, 0.23}, {0.041, 0.13}}};
        history.assign(static_cast<std::size_t>(0.05 * kSampleRate), 0.0);
    }

    double process(double x)
    {
        history[historyIndex] = x;
        double early = 0.0;
        for (const auto& tap : taps)
        {
            const auto delay = static_cast<std::size_t>(tap.seconds * kSampleRate);
            early += tap.gain * history[(historyIndex + history.size() - delay) % history.size()];
        }
        historyIndex = (historyIndex + 1) % history.size();

        double tail = 0.0;
        for (auto& c : combs)
        {
            const double out = c.buffer[c.index];
            c.damped = out * 0.75 + c.damped * 0.25;
            c.buffer[c.index] = x * 0.15 + c.damped * 0.8;
            c.index = (c.index + 1) % c.buffer.size();
            tail += out;
        }
        for (auto& a : allPasses)
        {
            const double delayed = a.buffer[a.index];
            const double in = tail + delayed * 0.5;
            a.buffer[a.index] = in;
            a.index = (a.index + 1) % a.buffer.size();
            tail = delayed - in * 0.5;
        }
        return x * 0.82 + early * 0.5 + tail * 0.28;
    }

private:
    static constexpr std::array<int, 4> kCombLengths = {1427, 1601, 1867, 2053};
    static constexpr std::array<int, 2> kAllPassLengths = {557, 241};

    struct Tap
    {
        double seconds;
        double gain;
    };
    struct Line
    {
        std::vector<double> buffer;
        std::size_t index = 0;
        double damped = 0.0;
    };

    std::array<Line, 4> combs;
    std::array<Line, 2> allPasses;
    std::array<Tap, 3> taps{};
    std::vector<double> history;
    std::size_t historyIndex = 0;
};

void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFFu));
}

void putText(std::vector<unsigned char>& out, const char* text)
{
    for (const char* c = text; *c != 0; ++c)
        out.push_back(static_cast<unsigned char>(*c));
}

std::vector<unsigned char> encodeWav(const std::vector<std::int16_t>& interleaved)
{
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(std::int16_t));
    std::vector<unsigned char> out;
    out.reserve(44 + dataBytes);
    putText(out, "RIFF");
    putLittleEndian(out, 36 + dataBytes, 4);
    putText(out, "WAVE");
    putText(out, "fmt ");
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2); // PCM
    putLittleEndian(out, kChannels, 2);
    putLittleEndian(out, kSampleRate, 4);
    putLittleEndian(out, kSampleRate * kChannels * 2, 4);
    putLittleEndian(out, kChannels * 2, 2);
    putLittleEndian(out, 16, 2);
    putText(out, "data");
    putLittleEndian(out, dataBytes, 4);
    for (const auto s : interleaved)
        putLittleEndian(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

std::vector<std::int16_t> renderFlute()
{
    const auto frames = static_cast<std::size_t>(kDurationSeconds * kSampleRate);
    std::vector<double> left(frames), right(frames);
    const Score score;
    FluteVoice voice;
    Room roomLeft(0), roomRight(1);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double dry = voice.render(score.at(static_cast<double>(i) / kSampleRate));
        left[i] = roomLeft.process(dry);
        right[i] = roomRight.process(dry);
    }

    double peak = 1e-9;
    for (std::size_t i = 0; i < frames; ++i)
        peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    const double gain = kPeakLevel / peak;

    // Short fades at both ends keep the file click-free when it loops; TPDF dither before rounding.
    const auto fadeFrames = static_cast<std::size_t>(0.02 * kSampleRate);
    Noise dither(0x64697468657221ULL);
    std::vector<std::int16_t> interleaved(frames * kChannels);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double edge = std::min({1.0, static_cast<double>(i) / static_cast<double>(fadeFrames),
                                      static_cast<double>(frames - 1 - i) / static_cast<double>(fadeFrames)});
        for (int c = 0; c < kChannels; ++c)
        {
            const double x = (c == 0 ? left[i] : right[i]) * gain * edge;
            const double scaled = x * 32767.0 + (dither.next() + dither.next()) * 0.5;
            interleaved[i * kChannels + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::clamp(std::lround(scaled), -32768L, 32767L));
        }
    }
    return interleaved;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.wav>\n", argc > 0 ? argv[0] : "flute-sample");
        return 2;
    }
    const auto bytes = encodeWav(renderFlute());
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr)
    {
        std::fprintf(stderr, "flute-sample: cannot open %s for writing\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        std::fprintf(stderr, "flute-sample: failed to write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
