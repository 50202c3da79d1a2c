#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace
{
// Every editor test process runs the framework's message system (components and timers need it) without a display,
// and keeps its settings in a folder of its own. The framework falls back to display :0 when DISPLAY is empty, so a
// virtual display that another test started there would change the window's size: point DISPLAY at a socket that
// does not exist instead.
class EditorTestEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kovo-editor-suite-" + juce::Uuid().toDashedString());
        folder.createDirectory();
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv("DISPLAY", "unix:65000", 1);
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
