#pragma once

#include "Biquad.h"
#include "Status.h"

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
    void process(double& left, double& right) noexcept;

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
    void updateShelf() noexcept;

    double sampleRate = 48000.0;
    double bias = 0.0;
    double pregain = 1.0;
    double bassFrequencyHz = 110.0;
    double bassBoostDb = 0.0;
    double bassQ = kDefaultQ;
    BiquadCoefficients shelf;
    BiquadState shelfLeft, shelfRight;
    double dcPole = 0.99;
    double dcInputLeft = 0.0, dcOutputLeft = 0.0, dcInputRight = 0.0, dcOutputRight = 0.0;
    double attackCoefficient = 0.9793821813312401;  // exp(-1/48): 1 ms at 48 kHz
    double releaseCoefficient = 0.9989588756797245; // exp(-1/960): 20 ms at 48 kHz
    double envelope = 0.0;
};
} // namespace kovo
