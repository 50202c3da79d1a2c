#pragma once

#include "Biquad.h"
#include "PairLanes.h"
#include "SimdLevel.h"
#include "Status.h"

#include <cstdint>

namespace kovo
{
// The saturation every sample of a voice passes through: pregain, a level follower that biases the first
// tanh (asymmetric saturation while the signal is loud), a DC blocker, a second tanh and a low-shelf bass
// boost. Even at its defaults the stage saturates softly.
//
// process runs on the audio thread. The setters may run on the message thread: the shelf coefficients are
// computed whole before they are stored, so at worst one sample mixes old and new values.
class TapeStage
{
public:
    static constexpr double kMinBassFrequencyHz = 32.70319566257483; // C1
    static constexpr double kMaxBassFrequencyHz = 261.6255653005986; // C4
    static constexpr double kDefaultQ = 0.7071067811865476;

    void prepare(double sampleRate) noexcept;
    void clearState() noexcept;
    // One stereo sample; the tanh is the rational approximation of RationalTanh.h.
    StereoPair process(StereoPair x) noexcept;
    void process(double& left, double& right) noexcept;
    // The same over a block, in place.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept;
    // Two voices' stages over their interleaved block, in place, each with exactly its processBlock results.
    static void processPair(TapeStage& first, TapeStage& second, PairLanes* block, std::uint32_t frames) noexcept;
    // Four voices' the same way, in the lanes of one 512-bit register where the processor has AVX-512, else in two
    // sets of 256-bit lanes side by side (not for the baseline build).
    static void processQuad(TapeStage* const* stages, QuadLanesSlot* block, std::uint32_t frames) noexcept;

    // True while silence in would give silence out (below kSilenceFloor): the histories have died away and the level
    // follower, if it has not died away too, biases nothing.
    bool isAtRest() const noexcept;
    // Frames of silence through a stage at rest, left out: the histories become zero, the level follower falls
    // sample by sample as process lets it fall.
    void restFor(std::uint32_t frames) noexcept;
    // After restFor: whether another would change nothing, the follower having fallen to zero too.
    bool isFollowerAtZero() const noexcept { return state.envelope == 0.0; }

    // Each refuses a value that is not finite with invalid_argument and keeps the old one.
    Status setBassBoostDb(double db) noexcept;
    Status setBassFrequencyHz(double hz) noexcept;
    Status setBassQ(double q) noexcept;
    Status setBias(double value) noexcept;
    Status setPregain(double value) noexcept;

    double getBassBoostDb() const noexcept { return bassBoostDb; }
    double getBassFrequencyHz() const noexcept { return bassFrequencyHz; }
    double getBassQ() const noexcept { return bassQ; }
    double getBias() const noexcept { return bias; }
    double getPregain() const noexcept { return pregain; }

private:
    void processBlockBody(double* left, double* right, std::uint32_t frames) noexcept;
    void processBlockAvx2(double* left, double* right, std::uint32_t frames) noexcept;
    template <typename Lanes, std::size_t kGroups>
    KOVO_LANES_INLINE static void processLanes(TapeStage* const* stages, Lanes* block, std::uint32_t frames) noexcept;
    static void processPairAvx2(TapeStage* const* stages, PairLanes* block, std::uint32_t frames) noexcept;
    static void processQuadAvx512(TapeStage* const* stages, QuadLanesSlot* block, std::uint32_t frames) noexcept;
    static void processQuadAvx2(TapeStage* const* stages, QuadLanesSlot* block, std::uint32_t frames) noexcept;
    void updateShelf() noexcept;
    void setShelfSetting(double& field, double value) noexcept;

    double sampleRate = 48000.0;
    double bias = 0.0;
    double pregain = 1.0;
    double bassFrequencyHz = 110.0;
    double bassBoostDb = 0.0;
    double bassQ = kDefaultQ;
    BiquadCoefficients shelf;
    double dcPole = 0.99;
    // What carries over from one sample to the next; a block keeps it in registers.
    struct State
    {
        double envelope = 0.0;
        StereoPair dcInput = stereo(0.0), dcOutput = stereo(0.0);
        StereoBiquadState shelf;
    };
    State state;
    double attackCoefficient = 0.9793821813312401;  // exp(-1/48): 1 ms at 48 kHz
    double releaseCoefficient = 0.9989588756797245; // exp(-1/960): 20 ms at 48 kHz
};
} // namespace kovo
