// Feeds arbitrary files to the presets file reader: whatever the file holds, the reader answers exactly sixteen
// slots, each with at least one loop.
#include "FuzzProcessor.h"
#include "presets/PresetFile.h"

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QuietLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    const auto& file = scratchFile("presets.json");
    writeScratch(file, data, size);
    const auto presets = loadPresetsFile(file);
    require(presets.size() == static_cast<std::size_t>(kPresetSlotCount));
    for (const auto& preset : presets)
        require(!preset.loops.empty());
    return 0;
}
