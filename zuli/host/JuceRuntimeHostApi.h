#pragma once

#include "MessageThreadHandOver.h"
#include "RuntimeHostApi.h"

#include "KovoProcessor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>

// The host interface scripts use to play the instrument: every operation acts on the processor's real loops and on
// its engine. Scripts see loops under small ids handed out from 1 in the order this object first meets them (in
// loop-list order at the first operation, then each loop the editor, the grid, a preset or a script makes gets the
// next one); an id names the same loop for as long as its voice lives and is never handed out again. The object
// also keeps the values scripts set that the engine does not report back.
//
// Threads: the operations are called on the script runtime's worker thread, one at a time. Each runs on the message
// thread while the worker waits (at once on the calling thread when there is no message manager or the caller is
// the message thread). Once the processor shuts down, the message loop is told to stop or the hand-over is closed,
// every operation answers "engine_unavailable" without touching the processor. The members are touched only by the
// thread running the current operation, so no lock guards them. Work on a loop's voice runs where the processor runs
// its record requests (KovoProcessor::runOnAudioThread); levels, reverb and window lengths go to the engine directly,
// which takes them from any thread.
class JuceRuntimeHostApi : public zuli::RuntimeHostApi
{
public:
    // The hand-over is shared with the runtime host, which closes it before it stops the server.
    explicit JuceRuntimeHostApi(KovoProcessor& processor,
                                std::shared_ptr<MessageThreadHandOver> handOver = MessageThreadHandOver::create());
    ~JuceRuntimeHostApi() override;

    zuli::HostResult<int> createLoop(const zuli::LoopCreateOptions& options) override;
    zuli::HostResult<int> duplicateLoop(int loopId) override;
    zuli::HostResult<> deleteLoop(int loopId) override;
    zuli::HostResult<> clearLoop(int loopId) override;
    zuli::HostResult<std::vector<int>> listLoops() override;
    zuli::HostResult<> setLoopProperties(int loopId, const zuli::LoopPropertyPatch& patch) override;
    zuli::HostResult<zuli::LoopState> getLoopState(int loopId) override;
    zuli::HostResult<> setRecording(int loopId, bool on) override;
    zuli::HostResult<> setPlaying(int loopId, bool on) override;
    zuli::HostResult<> jump(int loopId, double seconds) override;
    zuli::HostResult<> jumpNormalized(int loopId, double position) override;
    zuli::HostResult<double> setBpm(double bpm) override;
    zuli::HostResult<double> getBpm() override;
    zuli::HostResult<> setEngineProperties(const zuli::EnginePropertyPatch& patch) override;
    zuli::HostResult<zuli::EngineState> getEngineState() override;

    const std::shared_ptr<MessageThreadHandOver>& messageThreadHandOver() const noexcept { return handOver; }

    // What the host keeps of one loop: the fields of zuli::LoopState from seconds on, that is the creation options
    // (with their defaults) and the length of the loop's buffer.
    struct LoopValues : zuli::LoopCreateOptions
    {
        double alloc_seconds = 0.0;

        // The voice's rate, pan and volume as this host last read them. The editor, the grid, MIDI and oscillators
        // change them without this host, and the voice reports what it plays with each block: a reading that moved
        // since is what the loop plays now, while an unmoved one leaves a value a script set and no block took in
        // yet.
        struct VoiceReading
        {
            double rate = 1.0;
            double pan = 0.0;
            double db = 0.0;
        };
        VoiceReading heard;

        // Takes every value whose reading moved since it was last heard. Nothing for a failed reading.
        void follow(const kovo::LoopInfo& info);
        // Remembers the reading without taking it, after this host set the values itself.
        void hear(const kovo::LoopInfo& info);
    };

private:
    // A control state this host queued, with the ticket the processor gave it: until a published snapshot includes
    // that ticket, the queued copy is the newer word on the loop (or on the global block). A snapshot published
    // between the queueing and the drain does not include it, so the ticket is the test, not the snapshot's identity.
    // No default member initialisers: clang 14 cannot generate code for them in a nested template like this one.
    template <typename State> struct QueuedState
    {
        std::uint64_t ticket;
        State state;
    };

    // The guard and thread rule of every operation.
    template <typename Result, typename Operation> Result dispatch(Operation&& operation);
    template <typename Result, typename Operation> Result runHere(Operation&& operation);

    zuli::HostResult<int> createLoopHere(const zuli::LoopCreateOptions& options);
    zuli::HostResult<int> duplicateLoopHere(int loopId);
    zuli::HostResult<> deleteLoopHere(int loopId);
    zuli::HostResult<> clearLoopHere(int loopId);
    zuli::HostResult<std::vector<int>> listLoopsHere();
    zuli::HostResult<zuli::LoopState> getLoopStateHere(int loopId);
    zuli::HostResult<> setRecordingHere(int loopId, bool on);
    zuli::HostResult<> setPlayingHere(int loopId, bool on);
    zuli::HostResult<> jumpHere(int loopId, double seconds);
    zuli::HostResult<> jumpNormalizedHere(int loopId, double position);
    zuli::HostResult<> setEnginePropertiesHere(const zuli::EnginePropertyPatch& patch);
    zuli::HostResult<zuli::EngineState> getEngineStateHere();

    // Keeps the ids in step with the processor's published loop list.
    void syncLoopIdMap();
    LoopValues readLoopValues(kovo::VoiceHandle handle) const;
    // The handle of a known id after a resynchronisation.
    std::optional<kovo::VoiceHandle> lookUp(int loopId);
    std::optional<int> idOf(kovo::VoiceHandle handle) const;
    void forgetId(int loopId);
    // A loop a failed operation made is removed again, so the failure changes nothing.
    void removeCreatedLoop(kovo::VoiceHandle handle);
    // Runs a call on the loop's voice where the processor allows it and answers its status; queue_overflow when it
    // could not be handed over.
    template <typename Call> kovo::Status onVoice(Call&& call);
    zuli::HostResult<> seek(kovo::VoiceHandle handle, double position);

    // Loop property application (LoopPropertyApplication.cpp).
    zuli::HostResult<> applyLoopProperties(kovo::VoiceHandle handle, int loopId, const zuli::LoopPropertyPatch& patch);
    std::optional<LoopControlState> newestLoopControlState(int loopId, kovo::VoiceHandle handle) const;
    void queueLoopControlState(int loopId, kovo::VoiceHandle handle, const LoopControlState& state);
    GlobalControlState newestGlobalControlState() const;
    void queueGlobalControlState(const GlobalControlState& state);

    static zuli::HostResult<> statusText(kovo::Status status);
    static zuli::HostResult<> engineUnavailable();

    KovoProcessor& processor;
    std::shared_ptr<MessageThreadHandOver> handOver;
    int nextLoopId = 1;
    double bpm = zuli::kDefaultHostBpm;
    // The last value setEngineProperties applied for each engine field (bpm is not one of them).
    zuli::EngineState engineValues;
    std::unordered_map<int, kovo::VoiceHandle> loopIdToHandle;
    LoopKeyMap<int> handleToLoopId;
    std::unordered_map<int, LoopValues> loopValues;
    std::unordered_map<int, QueuedState<LoopControlState>> queuedLoopStates;
    std::optional<QueuedState<GlobalControlState>> queuedGlobalState;
};

template <typename Call> kovo::Status JuceRuntimeHostApi::onVoice(Call&& call)
{
    struct Work
    {
        std::remove_reference_t<Call>& call;
        // Stays when the work could not be handed over at all.
        kovo::Status status = kovo::Status::queue_overflow;

        static bool run(void* context) noexcept
        {
            auto& work = *static_cast<Work*>(context);
            work.status = work.call();
            return work.status == kovo::Status::ok;
        }
    };
    Work work{call};
    processor.runOnAudioThread(&Work::run, &work);
    return work.status;
}
