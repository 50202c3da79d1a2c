/*
 * Installs an editor factory on KovoProcessor that allocates a new KovoEditor per call.
 */
#include "EditorRegistration.h"

#include "KovoEditor.h"

void registerKovoEditor() noexcept
{
    KovoProcessor::setEditorFactory([](KovoProcessor& processor) -> juce::AudioProcessorEditor*
                                    { return new KovoEditor(processor); });
}
