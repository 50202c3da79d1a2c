#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace
{
// Every editor test process runs the framework's message system (components and timers need it; no display is
// opened unless a test shows a window) and keeps its settings in a folder of its own.
class EditorTestEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kovo-editor-suite-" + juce::Uuid().toDashedString());
        folder.createDirectory();
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        gui.reset();
        folder.deleteRecursively();
    }

private:
    juce::File folder;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

[[maybe_unused]] testing::Environment* const editorTestEnvironment =
    testing::AddGlobalTestEnvironment(new EditorTestEnvironment);
} // namespace
