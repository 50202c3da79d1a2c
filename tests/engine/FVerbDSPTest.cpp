/*
 * Runs the stereo reverb offline and checks its delay lengths, its sound and the parameters it
 * declares. Most audio tests build an initialised instance, feed whole signals through render, and
 * look at energy or at the first sample that is not zero. A reverb keeps its tail and its smoothed
 * parameters from one compute call to the next, so consecutive renders on one instance continue
 * the same sound, and tests that compare settings start from a new instance. Parameters are public
 * fields, written directly between calls.
 */
#include "fverb/FVerbDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kovo
{
namespace
{
constexpr int kRate = 48000;

// Runs a stereo signal through the reverb in blocks and answers both outputs.
struct Rendered
{
    std::vector<float> left, right;
};

// Both inputs need the same length, because the frame count is taken from the left one.
Rendered render(FVerbDSP& reverb, const std::vector<float>& inLeft, const std::vector<float>& inRight, int block = 256)
{
    Rendered out{std::vector<float>(inLeft.size()), std::vector<float>(inLeft.size())};
    const int total = static_cast<int>(inLeft.size());
    for (int start = 0; start < total; start += block)
    {
        // The last block is cut to what remains, so a length that is not a multiple of the block
        // size never reads past the input.
        const int n = std::min(block, total - start);
        // compute takes one pointer per channel; moving each by start lets it write straight into
        // the full-length result.
        const float* inputs[] = {inLeft.data() + start, inRight.data() + start};
        float* outputs[] = {out.left.data() + start, out.right.data() + start};
        reverb.compute(n, inputs, outputs);
    }
    return out;
}

std::unique_ptr<FVerbDSP> makeReverb(int rate = kRate)
{
    auto reverb = std::make_unique<FVerbDSP>();
    // init also puts the parameters at their defaults, so a test sets its own values after this
    // call.
    reverb->init(rate);
    return reverb;
}

// Sums the squares over [from, to). Adding up in double keeps small tail samples from being lost
// in a float sum.
double energy(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return sum;
}

// Answers the size of the vector when every sample is exactly zero, so comparing with size() is
// the test for silence.
std::size_t firstNonZero(const std::vector<float>& v)
{
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return i;
    return v.size();
}

TEST(FVerbDSPTest, DelayLengthsAt48kHz)
{
    const auto reverb = makeReverb();
    const auto& lengths = reverb->getDelayLengths();
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(lengths.diffusersA, (std::array<int, 4>{222, 177, 629, 433}));
    EXPECT_EQ(lengths.diffusersB, (std::array<int, 4>{235, 167, 592, 460}));
    EXPECT_EQ(lengths.tankDelayA, 6801);
    EXPECT_EQ(lengths.tankDelayB, 7182);
    EXPECT_EQ(lengths.secondAllpassA, 4283);
    EXPECT_EQ(lengths.secondAllpassB, 2903);
    EXPECT_EQ(lengths.crossBIntoA, 5102);
    EXPECT_EQ(lengths.crossAIntoB, 6000);
    // A fade that grows by 1/480 per sample takes 480 samples, or 10 ms at this rate.
    EXPECT_FLOAT_EQ(lengths.fadeIncrement, 1.0f / 480.0f);
    EXPECT_EQ(reverb->getSampleRate(), kRate);
}

TEST(FVerbDSPTest, SecondAllpassCoefficientAndPredelayLimits)
{
    EXPECT_EQ(FVerbDSP::secondAllpassCoefficient(0.50f), 0.5f);
    // The expected values fit decay plus 0.15, held within [0.25, 0.5]: 0.05 gives 0.20 and is
    // raised to 0.25, 0.2 gives 0.35 unchanged, and 0.82 gives 0.97 and is lowered to 0.5.
    EXPECT_EQ(FVerbDSP::secondAllpassCoefficient(0.05f), 0.25f);
    EXPECT_EQ(FVerbDSP::secondAllpassCoefficient(0.82f), 0.5f);
    EXPECT_FLOAT_EQ(FVerbDSP::secondAllpassCoefficient(0.2f), 0.35f);
    EXPECT_EQ(FVerbDSP::predelaySamples(0.3f, 192000.0f), 57600);
    // The predelay is seconds times rate, limited at both ends: 0.3 s at 192 kHz is 57600 samples,
    // a full second would be 192000 and stops at 65536, and a negative time becomes 0.
    EXPECT_EQ(FVerbDSP::predelaySamples(1.0f, 192000.0f), 65536);
    EXPECT_EQ(FVerbDSP::predelaySamples(-0.1f, 48000.0f), 0);
}

TEST(FVerbDSPTest, ImpulseResponseIsFiniteDecaysAndRepeatsExactly)
{
    // The impulses come after half a second, when the parameter smoothers have left 0.
    const std::size_t settle = kRate / 2, frames = settle + 4 * kRate;
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    left[settle] = 1.0f;
    // The second impulse has another channel, time, sign and size, so the two inputs cannot stand
    // in for each other.
    right[settle + 100] = -0.5f;

    auto first = makeReverb();
    first->decayPercent = 82.0f;
    const auto a = render(*first, left, right);
    auto second = makeReverb();
    second->decayPercent = 82.0f;
    // Blocks of 97 end at other places than blocks of 256, so state that was wrongly tied to a
    // block edge would show as a difference.
    const auto b = render(*second, left, right, 97);

    for (std::size_t i = 0; i < frames; ++i)
    {
        ASSERT_TRUE(std::isfinite(a.left[i]) && std::isfinite(a.right[i])) << i;
        ASSERT_EQ(a.left[i], b.left[i]) << "block size must not change the result at " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << i;
    }
    const auto early = energy(a.left, settle, settle + kRate / 2) + energy(a.right, settle, settle + kRate / 2);
    const auto late = energy(a.left, frames - kRate / 2, frames) + energy(a.right, frames - kRate / 2, frames);
    // Without this lower bound a reverb that put out nothing at all could look like one that
    // decays.
    EXPECT_GT(early, 1e-3);
    // The last half second must hold less than a hundredth of the energy of the first, a drop of
    // more than 20 dB.
    EXPECT_LT(late, early * 1e-2);
}

// compute runs each chunk of a block stage by stage; with chunks of one sample every stage of a sample runs before
// the next sample, as a sample-by-sample reverb runs them. Both must give the same bits, with blocks of every size
// and every parameter moving while the smoothers follow, at the sample rates a host offers and far below them.
TEST(FVerbDSPTest, StageByStageChunksGiveTheBitsOfSampleBySample)
{
    for (const int rate : {48000, 44100, 96000, 192000, 8000})
    {
        auto chunked = makeReverb(rate);
        auto sampleBySample = makeReverb(rate);
        sampleBySample->setChunkLimitForTesting(1);
        // If the normal limit were 1 as well, both instances would run the same way and the
        // comparison would show nothing.
        ASSERT_GT(chunked->getChunkLimit(), 1) << rate;
        std::uint32_t noise = 12345u + static_cast<std::uint32_t>(rate);
        // A repeatable noise source: the unsigned product wraps at 32 bits, and the upper 24 bits
        // are scaled to [-1, 1). A float holds 24 bits exactly, so no rounding comes in here.
        const auto next = [&noise]
        {
            noise = noise * 1664525u + 1013904223u;
            return static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        };
        std::vector<float> left(700), right(700), outA(700), outB(700), outC(700), outD(700);
        std::size_t compared = 0;
        for (int block = 0; block < 400; ++block)
        {
            // Gives 1 to 700 samples in every ninth block and 1 to 97 in the others, which stays
            // within the 700-sample buffers. The size comes from the noise state left by the
            // previous block.
            const int n = 1 + static_cast<int>((noise >> 4) % (block % 9 == 0 ? 700u : 97u));
            for (int i = 0; i < n; ++i)
            {
                // The left input goes silent for 5 blocks out of 40 while the right one keeps
                // playing.
                left[i] = block % 40 < 5 ? 0.0f : next();
                right[i] = next();
            }
            // Parameters move in blocks 3, 53, 103 and so on. In block 53 the predelay becomes 53
            // ms, the damping 100 + 1961 = 2061 Hz and the decay 371 % 101 = 68 percent. Both
            // instances must get the same values before the same block, or their smoothers would
            // part.
            if (block % 50 == 3)
                for (auto* reverb : {chunked.get(), sampleBySample.get()})
                {
                    reverb->predelayMs = static_cast<float>(block % 300);
                    reverb->dampingHz = 100.0f + static_cast<float>(block * 37 % 15000);
                    reverb->modulatorDepthMs = static_cast<float>(block % 10);
                    reverb->modulatorFrequencyHz = 0.5f + static_cast<float>(block % 4);
                    reverb->decayPercent = static_cast<float>(block * 7 % 101);
                    reverb->tailDensityPercent = static_cast<float>(block * 3 % 101);
                    reverb->inputAmountPercent = static_cast<float>(50 + block % 51);
                }
            const float* inputs[] = {left.data(), right.data()};
            float* chunkedOut[] = {outA.data(), outB.data()};
            float* referenceOut[] = {outC.data(), outD.data()};
            chunked->compute(n, inputs, chunkedOut);
            sampleBySample->compute(n, inputs, referenceOut);
            for (int i = 0; i < n; ++i, ++compared)
            {
                // Compares exactly, with no tolerance. Stopping at the first mismatch matters
                // because feedback would carry one difference into the samples after it.
                ASSERT_EQ(outA[i], outC[i]) << rate << " Hz, block " << block << ", sample " << i;
                ASSERT_EQ(outB[i], outD[i]) << rate << " Hz, block " << block << ", sample " << i;
            }
        }
        // Guards against a run whose random block sizes add up to too little audio to mean much.
        EXPECT_GT(compared, 30000u);
    }
}

TEST(FVerbDSPTest, SilenceStaysSilentAndClearForgetsTheTail)
{
    auto reverb = makeReverb();
    std::vector<float> silence(4096, 0.0f), impulse(4096, 0.0f);
    // A new instance fed with zeros must give exact zeros, not merely small values.
    EXPECT_EQ(firstNonZero(render(*reverb, silence, silence).left), silence.size());

    impulse[0] = 1.0f;
    // The output is not needed; the call is made to leave a tail inside the reverb.
    render(*reverb, impulse, impulse);
    EXPECT_LT(firstNonZero(render(*reverb, silence, silence).left), silence.size()) << "the tail rings on";
    // The same silent input gave a ringing output just before, so the zeros that follow can only
    // come from this call.
    reverb->instanceClear();
    const auto cleared = render(*reverb, silence, silence);
    EXPECT_EQ(firstNonZero(cleared.left), silence.size());
    EXPECT_EQ(firstNonZero(cleared.right), silence.size());
}

TEST(FVerbDSPTest, PredelayHoldsTheInputBack)
{
    // Each reverb runs in first so that the predelay smoother has settled when the impulse arrives.
    const std::size_t settle = kRate, frames = settle + kRate / 2;
    std::vector<float> impulse(frames, 0.0f), silence(frames, 0.0f);
    impulse[settle] = 1.0f;
    std::size_t onset[2] = {};
    for (int k = 0; k < 2; ++k)
    {
        auto reverb = makeReverb();
        // Set before the first sample, so the smoother has the whole second of silence to reach
        // 100 ms.
        reverb->predelayMs = k == 0 ? 0.0f : 100.0f;
        // The impulse enters on the right and the onset is read on the left, so the path measured
        // crosses between the channels.
        onset[k] = firstNonZero(render(*reverb, silence, impulse).left);
        ASSERT_LT(onset[k], frames);
    }
    // Subtracting the two onsets cancels the delay the reverb has of its own. What remains is the
    // predelay, 100 ms × 48 = 4800 samples, with two samples of room below. The casts keep the
    // difference signed.
    const auto shift = static_cast<long>(onset[1]) - static_cast<long>(onset[0]);
    EXPECT_GE(shift, 4798);
    EXPECT_LE(shift, 4800);
}

// Records what the reverb declares about its parameters.
struct RecordingBuilder : UserInterfaceBuilder
{
    struct Slider
    {
        std::string label;
        // Points at the parameter field inside the reverb, so it is valid only while that reverb
        // lives.
        float* zone;
        float initial, minimum, maximum, step;
        std::map<std::string, std::string> meta;
    };
    std::vector<std::string> boxes;
    int closed = 0;
    // Metadata arrives by zone before the slider it belongs to, so it is gathered here until
    // addHorizontalSlider copies it into the record.
    std::map<float*, std::map<std::string, std::string>> pending;
    std::vector<Slider> sliders;

    void openVerticalBox(const char* label) override { boxes.emplace_back(label); }
    void closeBox() override { ++closed; }
    void declare(float* zone, const char* key, const char* value) override { pending[zone][key] = value; }
    void addHorizontalSlider(const char* label, float* zone, float initial, float minimum, float maximum,
                             float step) override
    {
        // Looking up a zone without metadata adds an empty map, so such a slider is still
        // recorded. Metadata declared after this call would be missing from the copy.
        sliders.push_back({label, zone, initial, minimum, maximum, step, pending[zone]});
    }
};

struct RecordingSink : MetadataSink
{
    std::map<std::string, std::string> entries;
    void declare(const char* key, const char* value) override { entries[key] = value; }
};

TEST(FVerbDSPTest, DeclaresElevenParametersWithTheirMetadata)
{
    auto reverb = makeReverb();
    RecordingBuilder builder;
    reverb->buildUserInterface(&builder);
    ASSERT_EQ(builder.boxes, std::vector<std::string>{"fverb"});
    EXPECT_EQ(builder.closed, 1);
    // Has to stop the test on a mismatch, since the loop below indexes eleven sliders.
    ASSERT_EQ(builder.sliders.size(), 11u);

    struct Expected
    {
        const char* label;
        const char* symbol;
        const char* unit;
        float initial, minimum, maximum, step;
        bool log;
        float* field;
    };
    auto& r = *reverb;
    // The order counts: row i is compared with the i-th slider added, and its position also gives
    // the number key expected in the metadata.
    const Expected expected[] = {
        {"Predelay", "predelay", "ms", 0, 0, 300, 1, false, &r.predelayMs},
        {"Input amount", "input", "%", 100, 0, 100, 0.01f, false, &r.inputAmountPercent},
        {"Input low-pass cutoff", "input_lowpass", "Hz", 10000, 1, 20000, 1, true, &r.inputLowpassHz},
        {"Input high-pass cutoff", "input_highpass", "Hz", 100, 1, 1000, 1, true, &r.inputHighpassHz},
        {"Input diffusion 1", "input_diffusion_1", "%", 75, 0, 100, 0.01f, false, &r.inputDiffusion1Percent},
        {"Input diffusion 2", "input_diffusion_2", "%", 62.5f, 0, 100, 0.01f, false, &r.inputDiffusion2Percent},
        {"Tail density", "tail_density", "%", 70, 0, 100, 0.01f, false, &r.tailDensityPercent},
        {"Decay", "decay", "%", 50, 0, 100, 0.01f, false, &r.decayPercent},
        {"Damping", "damping", "Hz", 5500, 10, 20000, 1, true, &r.dampingHz},
        {"Modulator frequency", "mod_frequency", "Hz", 1, 0.01f, 4, 0.01f, false, &r.modulatorFrequencyHz},
        {"Modulator depth", "mod_depth", "ms", 0.5f, 0, 10, 0.1f, false, &r.modulatorDepthMs},
    };
    for (std::size_t i = 0; i < 11; ++i)
    {
        const auto& s = builder.sliders[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(s.label, e.label);
        // Compares addresses, which shows that the slider controls this very field and not another
        // with the same default.
        EXPECT_EQ(s.zone, e.field);
        EXPECT_EQ(*s.zone, e.initial);
        EXPECT_EQ(s.initial, e.initial);
        EXPECT_EQ(s.minimum, e.minimum);
        EXPECT_EQ(s.maximum, e.maximum);
        EXPECT_EQ(s.step, e.step);
        // The position is a two-digit key counted from 1: i = 8 gives 09 and i = 9 gives 10. Only
        // its presence is checked.
        const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        EXPECT_EQ(s.meta.count(number), 1u);
        EXPECT_EQ(s.meta.at("symbol"), e.symbol);
        EXPECT_EQ(s.meta.at("unit"), e.unit);
        // Linear sliders carry no scale entry, so the lookup is guarded by count; at would throw
        // on a missing key.
        EXPECT_EQ(s.meta.count("scale") ? s.meta.at("scale") : "", e.log ? "log" : "");
    }

    // Moves the field away from its default of 50 first, so the reset has something to undo.
    r.decayPercent = 10.0f;
    r.instanceResetUserInterface();
    EXPECT_EQ(r.decayPercent, 50.0f);

    RecordingSink sink;
    r.metadata(&sink);
    EXPECT_EQ(sink.entries.at("name"), "fverb");
    EXPECT_EQ(sink.entries.at("version"), "0.5");
    EXPECT_EQ(r.getNumInputs(), 2);
    EXPECT_EQ(r.getNumOutputs(), 2);
    EXPECT_NE(r.clone(), nullptr);
}
} // namespace
} // namespace kovo
