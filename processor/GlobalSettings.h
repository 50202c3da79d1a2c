#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

// The instrument-wide settings the processor mirrors: master levels, length quantisation and tempo, rate scale,
// reverb, the record-chain and auto-truncation switches and the record threshold (-120 dB is off).
struct GlobalSettings
{
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    std::uint8_t lengthQuantizeMode = 0;
    std::uint8_t rateScaleMode = 0;
    double lengthQuantizeBpm = 120.0;
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 0.0;
    double reverbInputLowpassHz = 15000.0;
    double reverbInputHighpassHz = 40.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.3;
    double reverbModDepthMs = 4.0;
    double reverbShimmerPercent = 0.0;
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;
};

// The same fields, each present or not; a new patch changes nothing.
struct GlobalSettingsPatch
{
    std::optional<double> inputDb;
    std::optional<double> dryDb;
    std::optional<double> wetDb;
    std::optional<std::uint8_t> lengthQuantizeMode;
    std::optional<std::uint8_t> rateScaleMode;
    std::optional<double> lengthQuantizeBpm;
    std::optional<double> reverbPredelayMs;
    std::optional<double> reverbInputAmountPercent;
    std::optional<double> reverbInputLowpassHz;
    std::optional<double> reverbInputHighpassHz;
    std::optional<double> reverbDampingHz;
    std::optional<double> reverbModFrequencyHz;
    std::optional<double> reverbModDepthMs;
    std::optional<double> reverbShimmerPercent;
    std::optional<bool> recordChainEnabled;
    std::optional<bool> autoTruncationEnabled;
    std::optional<double> recordThresholdDb;
};

constexpr double kRecordThresholdOffDb = -120.0;

// Tempo: 1..300 BPM, rounded to a whole number with ties to even.
double clampLengthQuantizeBpm(double bpm) noexcept;

// Record threshold: -120 (off) .. 0 dB.
double clampRecordThresholdDb(double db) noexcept;

// Length quantisation: the fraction of a bar that lengths round to; 0 and unknown modes do not quantise.
double lengthQuantizeFraction(std::uint8_t mode) noexcept;
const char* lengthQuantizeModeName(std::uint8_t mode) noexcept;
int clampLengthQuantizeMode(int mode) noexcept;
int clampLengthQuantizeMode(std::uint8_t mode) noexcept;

// Rate scale: the step grid of playback-rate changes; unknown modes are named like mode 0.
const char* rateScaleModeName(std::uint8_t mode) noexcept;
int clampRateScaleMode(int mode) noexcept;
int clampRateScaleMode(std::uint8_t mode) noexcept;

// The live mirror, written by the audio thread (per-block global push) and the message thread (scripts, first
// preparation) and read by both. Every field is its own relaxed atomic: a reader sees each field old or new,
// never torn, and no thread waits.
class LiveGlobalSettings
{
public:
    LiveGlobalSettings() noexcept { store(GlobalSettings{}); }

    GlobalSettings load() const noexcept;
    void store(const GlobalSettings& settings) noexcept;

    // Stores every present field as given: clamps and side effects belong to the caller.
    void storePresent(const GlobalSettingsPatch& patch) noexcept;
    // Gives every absent field of the patch its live value.
    void fillAbsent(GlobalSettingsPatch& patch) const noexcept;

    bool recordChainEnabled() const noexcept { return recordChain.load(std::memory_order_relaxed); }
    void setRecordChainEnabled(bool enabled) noexcept { recordChain.store(enabled, std::memory_order_relaxed); }
    bool autoTruncationEnabled() const noexcept { return autoTruncation.load(std::memory_order_relaxed); }
    void setAutoTruncationEnabled(bool enabled) noexcept { autoTruncation.store(enabled, std::memory_order_relaxed); }
    double recordThresholdDb() const noexcept { return recordThreshold.load(std::memory_order_relaxed); }
    void setRecordThresholdDb(double db) noexcept { recordThreshold.store(db, std::memory_order_relaxed); }

private:
    // Walks the fields of two records with the same field names, in record order.
    template <typename A, typename B, typename Visit> static void zipFields(A& a, B& b, Visit&& visit);

    std::atomic<double> inputDb{}, dryDb{}, wetDb{};
    std::atomic<std::uint8_t> lengthQuantizeMode{}, rateScaleMode{};
    std::atomic<double> lengthQuantizeBpm{};
    std::atomic<double> reverbPredelayMs{}, reverbInputAmountPercent{}, reverbInputLowpassHz{}, reverbInputHighpassHz{},
        reverbDampingHz{}, reverbModFrequencyHz{}, reverbModDepthMs{}, reverbShimmerPercent{};
    std::atomic<bool> recordChain{}, autoTruncation{};
    std::atomic<double> recordThreshold{};

    static_assert(std::atomic<double>::is_always_lock_free, "the audio thread reads these without waiting");
};
