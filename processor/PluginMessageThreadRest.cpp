#include "PluginMessageThreadRest.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// The name the framework gives the message thread it runs for plug-ins on Linux.
constexpr const char* kPluginMessageThreadName = "JUCE Plugin Message Thread";
// A bound on one rest, so that nothing the loop does not see waits longer than this.
constexpr int kRestTimeoutMs = 500;
// How often a rest that stood aside for a host's loop looks whether the framework's thread runs again.
constexpr int kRearmIntervalMs = 1000;

bool onPluginMessageThread()
{
    const auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == kPluginMessageThreadName;
}

void signalEvent(int fd) noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof(one));
}

void clearEvent(int fd) noexcept
{
    std::uint64_t value = 0;
    [[maybe_unused]] const auto read = ::read(fd, &value, sizeof(value));
}
} // namespace

// The loop calls the rest whenever armEvent is readable, which it stays while armed. The rest waits for the loop's
// other descriptors and for wakeEvent (raised when the thread is asked to stop and when the last holder goes).
class PluginMessageThreadRest::Shared final : private juce::Timer, private juce::Thread::Listener
{
public:
    Shared() : armEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), wakeEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }

    ~Shared() override
    {
        for (const int fd : {armEvent, wakeEvent})
            if (fd >= 0)
                ::close(fd);
    }

    // One rest per process, made for the first holder and ended with the last.
    static std::shared_ptr<Shared> acquire()
    {
        auto& holders = registry();
        const std::lock_guard<std::mutex> guard(holders.lock);
        if (holders.count == 0)
        {
            auto made = std::make_shared<Shared>();
            if (!made->start(made))
                return nullptr;
            holders.current = std::move(made);
        }
        ++holders.count;
        return holders.current;
    }

    static void drop(std::shared_ptr<Shared> holder)
    {
        auto& holders = registry();
        const std::lock_guard<std::mutex> guard(holders.lock);
        if (holder == nullptr || holder != holders.current || --holders.count > 0)
            return;
        holders.current->release();
        holders.current.reset();
    }

    // The last holder went: the loop forgets the rest and a rest in progress ends.
    void release()
    {
        stopTimer();
        released.store(true, std::memory_order_release);
        juce::LinuxEventLoop::unregisterFdCallback(armEvent);
        signalEvent(wakeEvent);
        if (auto* thread = listenedThread.exchange(nullptr))
            thread->removeListener(this);
    }

private:
    struct Holders
    {
        std::mutex lock;
        int count = 0;
        std::shared_ptr<Shared> current;
    };

    static Holders& registry()
    {
        static Holders holders;
        return holders;
    }

    bool start(const std::shared_ptr<Shared>& self)
    {
        if (armEvent < 0 || wakeEvent < 0 || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;
        // The callback holds the rest, so a rest in progress outlives the last holder.
        juce::LinuxEventLoop::registerFdCallback(
            armEvent, [self](int) { self->rest(); }, POLLIN);
        signalEvent(armEvent);
        armed.store(true, std::memory_order_release);
        startTimer(kRearmIntervalMs);
        return true;
    }

    void rest()
    {
        if (released.load(std::memory_order_acquire))
            return;
        if (!onPluginMessageThread())
        {
            // A host's loop runs the events now and returns only once nothing is pending.
            clearEvent(armEvent);
            armed.store(false, std::memory_order_release);
            return;
        }
        auto* thread = juce::Thread::getCurrentThread();
        if (listenedThread.exchange(thread) != thread)
            thread->addListener(this);
        if (thread->threadShouldExit() || released.load(std::memory_order_acquire))
            return;

        descriptors.clear();
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fd != armEvent)
                descriptors.push_back({fd, POLLIN, 0});
        descriptors.push_back({wakeEvent, POLLIN, 0});
        if (::poll(descriptors.data(), static_cast<nfds_t>(descriptors.size()), kRestTimeoutMs) > 0 &&
            descriptors.back().revents != 0)
            clearEvent(wakeEvent);
    }

    // The framework's thread stands again where a host's loop ran: rest it again.
    void timerCallback() override
    {
        if (!armed.load(std::memory_order_acquire) && !released.load(std::memory_order_acquire) &&
            onPluginMessageThread())
        {
            signalEvent(armEvent);
            armed.store(true, std::memory_order_release);
        }
    }

    void exitSignalSent() override { signalEvent(wakeEvent); }

    const int armEvent;
    const int wakeEvent;
    std::atomic<bool> armed{false};
    std::atomic<bool> released{false};
    std::atomic<juce::Thread*> listenedThread{nullptr};
    std::vector<pollfd> descriptors;
};

PluginMessageThreadRest::PluginMessageThreadRest() : shared(Shared::acquire()) {}

PluginMessageThreadRest::~PluginMessageThreadRest()
{
    Shared::drop(std::move(shared));
}

#else

class PluginMessageThreadRest::Shared
{
};

PluginMessageThreadRest::PluginMessageThreadRest() = default;
PluginMessageThreadRest::~PluginMessageThreadRest() = default;

#endif
