#include "ProcessingSuspension.h"

#include <atomic>

namespace
{
// One processor per thread is enough: a thread holds at most one processor's live state at a time, and nested
// scopes restore the outer holder.
thread_local const void* liveStateOwner = nullptr;
thread_local bool liveStateInCallback = false;
} // namespace

LiveStateScope::LiveStateScope(const void* owner, Holder holder) noexcept
    : previousOwner(liveStateOwner), previousCallback(liveStateInCallback)
{
    // A structural change inside the callback is still inside the callback.
    liveStateInCallback = holder == Holder::audioCallback || (previousOwner == owner && previousCallback);
    liveStateOwner = owner;
}

LiveStateScope::~LiveStateScope()
{
    liveStateOwner = previousOwner;
    liveStateInCallback = previousCallback;
}

bool LiveStateScope::isHeldBy(const void* owner) noexcept
{
    return owner != nullptr && liveStateOwner == owner;
}

bool LiveStateScope::isAudioCallbackOf(const void* owner) noexcept
{
    return isHeldBy(owner) && liveStateInCallback;
}

namespace
{
std::atomic<std::uint64_t> suspensionChanges{0};

bool suspendUnlessHeld(juce::AudioProcessor& processor)
{
    if (LiveStateScope::isHeldBy(&processor) || processor.isSuspended())
        return false;
    processor.suspendProcessing(true);
    return true;
}
} // namespace

ProcessingSuspension::ProcessingSuspension(juce::AudioProcessor& p)
    : processor(p), resumeAtEnd(suspendUnlessHeld(p)), scope(&p, LiveStateScope::Holder::structuralChange)
{
    suspensionChanges.fetch_add(1, std::memory_order_acq_rel);
}

ProcessingSuspension::~ProcessingSuspension()
{
    suspensionChanges.fetch_add(1, std::memory_order_acq_rel);
    if (resumeAtEnd)
        processor.suspendProcessing(false);
}

std::uint64_t ProcessingSuspension::changeCount() noexcept
{
    return suspensionChanges.load(std::memory_order_acquire);
}
