/*
 * Keeps the process-wide function pointers through which the display side plugs into the
 * processor, so this code needs no editor class of its own. Without a factory the generic JUCE
 * editor is used.
 */
#include "KovoProcessor.h"

#include <atomic>

namespace
{
// Set once by the plug-in formats before the first processor asks for its editor; read on the message thread.
std::atomic<KovoProcessor::EditorFactory> registeredEditorFactory{nullptr};
std::atomic<void (*)()> instanceCreatedHook{nullptr};
std::atomic<void (*)()> editorOpeningHook{nullptr};

void runHook(const std::atomic<void (*)()>& hook)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces the hook.
    if (const auto function = hook.load(std::memory_order_acquire))
        function();
}
} // namespace

void KovoProcessor::setDisplayHooks(DisplayHooks hooks) noexcept
{
    instanceCreatedHook.store(hooks.instanceCreated, std::memory_order_release);
    editorOpeningHook.store(hooks.editorOpening, std::memory_order_release);
}

void KovoProcessor::runInstanceCreatedHook()
{
    runHook(instanceCreatedHook);
}

void KovoProcessor::setEditorFactory(EditorFactory factory) noexcept
{
    registeredEditorFactory.store(factory, std::memory_order_release);
}

juce::AudioProcessorEditor* KovoProcessor::makeEditorWindow()
{
    // The hook runs before any editor is built. The caller owns the editor returned.
    runHook(editorOpeningHook);
    if (const auto factory = registeredEditorFactory.load(std::memory_order_acquire))
        return factory(*this);
    return new juce::GenericAudioProcessorEditor(*this);
}
