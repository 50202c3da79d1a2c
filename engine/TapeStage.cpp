#include "TapeStage.h"

#include "RationalTanh.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kFallbackSampleRate = 48000.0;
constexpr double kAttackSeconds = 0.001;
constexpr double kReleaseSeconds = 0.02;
constexpr double kMaxBassBoostDb = 24.0;
constexpr double kMinBassQ = 0.25;
constexpr double kMaxBassQ = 4.0;
constexpr double kMaxBias = 2.0;
constexpr double kMaxPregain = 16.0;
constexpr double kPi = 3.141592653589793;
} // namespace

void TapeStage::prepare(double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : kFallbackSampleRate;
    attackCoefficient = std::exp(-1.0 / (sampleRate * kAttackSeconds));
    releaseCoefficient = std::exp(-1.0 / (sampleRate * kReleaseSeconds));
    updateShelf();
    clearState();
}

void TapeStage::clearState() noexcept
{
    state = State{};
}

Status TapeStage::setBassBoostDb(double db) noexcept
{
    if (!std::isfinite(db))
        return Status::invalid_argument;
    setShelfSetting(bassBoostDb, std::clamp(db, 0.0, kMaxBassBoostDb));
    return Status::ok;
}

Status TapeStage::setBassFrequencyHz(double hz) noexcept
{
    if (!std::isfinite(hz))
        return Status::invalid_argument;
    setShelfSetting(bassFrequencyHz, std::clamp(hz, kMinBassFrequencyHz, kMaxBassFrequencyHz));
    return Status::ok;
}

Status TapeStage::setBassQ(double q) noexcept
{
    if (!std::isfinite(q))
        return Status::invalid_argument;
    setShelfSetting(bassQ, std::clamp(q, kMinBassQ, kMaxBassQ));
    return Status::ok;
}

Status TapeStage::setBias(double value) noexcept
{
    if (!std::isfinite(value))
        return Status::invalid_argument;
    bias = std::clamp(value, -kMaxBias, kMaxBias);
    return Status::ok;
}

Status TapeStage::setPregain(double value) noexcept
{
    if (!std::isfinite(value))
        return Status::invalid_argument;
    pregain = std::clamp(value, 0.0, kMaxPregain);
    return Status::ok;
}

void TapeStage::setShelfSetting(double& field, double value) noexcept
{
    // The shelf follows its three settings alone: an unchanged setting needs no new coefficients.
    if (value == field)
        return;
    field = value;
    updateShelf();
}

void TapeStage::updateShelf() noexcept
{
    // The bilinear low-shelf boost with the Butterworth sqrt(2) replaced by 1/q; only boosts exist.
    BiquadCoefficients next;
    const double fs = sampleRate > 0.0 ? sampleRate : kFallbackSampleRate;
    const double f = std::min(std::max(bassFrequencyHz, 1.0), 0.98 * fs / 2.0);
    if (bassBoostDb > 0.0)
    {
        const double v = std::pow(10.0, bassBoostDb / 20.0);
        const double k = std::tan(kPi * f / fs);
        const double q = bassQ;
        const double n = 1.0 + k / q + k * k;
        if (n > 0.0)
        {
            const double rootV = std::sqrt(v);
            next.b0 = (1.0 + rootV * k / q + v * k * k) / n;
            next.b1 = 2.0 * (v * k * k - 1.0) / n;
            next.b2 = (1.0 - rootV * k / q + v * k * k) / n;
            next.a1 = 2.0 * (k * k - 1.0) / n;
            next.a2 = (1.0 - k / q + k * k) / n;
        }
    }
    shelf = next;
}

namespace
{
// What one sample of the stage reads; copied into locals for a block.
struct StageSettings
{
    double pregain, bias, attack, release, dcPole;
    BiquadCoefficients shelf;
};

template <typename State> inline StereoPair stageStep(const StageSettings& p, State& s, StereoPair x) noexcept
{
    x = x * p.pregain;
    const double absLeft = std::abs(leftOf(x));
    const double absRight = std::abs(rightOf(x));
    const double peak = absLeft > absRight ? absLeft : absRight;
    const double c = selectIfGreater(peak, s.envelope, p.attack, p.release);
    s.envelope = (1.0 - c) * peak + c * s.envelope;
    const StereoPair saturated = rationalTanh(x + p.bias * s.envelope);

    const StereoPair blocked = saturated - s.dcInput + p.dcPole * s.dcOutput;
    s.dcInput = saturated;
    s.dcOutput = blocked;
    return s.shelf.process(p.shelf, rationalTanh(blocked));
}
} // namespace

StereoPair TapeStage::process(StereoPair x) noexcept
{
    const StageSettings settings{pregain, bias, attackCoefficient, releaseCoefficient, dcPole, shelf};
    return stageStep(settings, state, x);
}

void TapeStage::processBlock(double* left, double* right, std::uint32_t frames) noexcept
{
    const StageSettings settings{pregain, bias, attackCoefficient, releaseCoefficient, dcPole, shelf};
    auto local = state;
    for (std::uint32_t i = 0; i < frames; ++i)
        storeStereo(left + i, right + i, stageStep(settings, local, loadStereo(left + i, right + i)));
    state = local;
}

void TapeStage::process(double& left, double& right) noexcept
{
    const auto out = process(stereo(left, right));
    left = leftOf(out);
    right = rightOf(out);
}
} // namespace kovo
