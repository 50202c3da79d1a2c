#include "KovoProcessor.h"

#include <atomic>

namespace
{
// Set once by the plug-in formats before the first processor asks for its editor; read on the message thread.
std::atomic<KovoProcessor::EditorFactory> registeredEditorFactory{nullptr};
} // namespace

void KovoProcessor::setEditorFactory(EditorFactory factory) noexcept
{
    registeredEditorFactory.store(factory, std::memory_order_release);
}

juce::AudioProcessorEditor* KovoProcessor::makeEditorWindow()
{
    if (const auto factory = registeredEditorFactory.load(std::memory_order_acquire))
        return factory(*this);
    return new juce::GenericAudioProcessorEditor(*this);
}
