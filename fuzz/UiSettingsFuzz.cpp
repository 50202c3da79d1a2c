// Feeds arbitrary files to the UI settings reader: every reader of "ui-settings.json" answers a value in its range
// whatever the file holds, and a write of one key keeps the file readable.
#include "FuzzProcessor.h"
#include "UiSettings.h"

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QuietLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    const auto& file = scratchFile("ui-settings.json");
    writeScratch(file, data, size);
    require(loadUiSettingsObject(file) != nullptr);
    const int index = loadLastPresetIndex(file);
    require(index >= -1);
    loadShowHelpOnStartup(file);
    loadTheme(file);
    if (saveShowHelpOnStartup(file, false))
        require(!loadShowHelpOnStartup(file));
    return 0;
}
