#include "MessageThreadHandOver.h"

#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
// A message loop that stops never runs what was posted to it, and says so only through its stop flag.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);

bool messageLoopStopping()
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->hasStopMessageBeenSent();
}
} // namespace

std::shared_ptr<MessageThreadHandOver> MessageThreadHandOver::create()
{
    return std::shared_ptr<MessageThreadHandOver>(new MessageThreadHandOver());
}

MessageThreadHandOver::Outcome MessageThreadHandOver::call(std::function<void()> work)
{
    auto posted = std::make_shared<Call>();
    posted->work = std::move(work);
    if (isClosed())
        return Outcome::closed;
    auto self = shared_from_this();
    if (!juce::MessageManager::callAsync([self, posted] { self->runPosted(*posted); }))
        return Outcome::notPosted;

    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        if (posted->stage == Stage::done)
            return Outcome::ran;
        // Work that has started is waited for: it holds references into the caller's frame.
        if (posted->stage == Stage::waiting && (closed || messageLoopStopping()))
        {
            posted->stage = Stage::abandoned;
            return Outcome::closed;
        }
        stageChanged.wait_for(lock, kStopPollInterval);
    }
}

void MessageThreadHandOver::runPosted(Call& posted)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (posted.stage != Stage::waiting)
            return;
        posted.stage = Stage::running;
    }
    try
    {
        posted.work();
    }
    catch (...)
    {
        // The work answers its own failures; nothing may unwind into the message loop.
    }
    std::lock_guard<std::mutex> lock(mutex);
    posted.stage = Stage::done;
    stageChanged.notify_all();
}

void MessageThreadHandOver::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    stageChanged.notify_all();
}

bool MessageThreadHandOver::isClosed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}
