// Feeds arbitrary files to the standalone's "Kovo.settings" reader: the damage check and the load agree, and a file
// it loads gives properties that read back as text. Nothing is ever written (the file cannot be saved).
#include "FuzzProcessor.h"
#include "SessionFile.h"

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QuietLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    const auto& file = scratchFile("Kovo.settings");
    writeScratch(file, data, size);
    juce::MemoryBlock bytes(data, size);
    const auto damage = SessionFile::findDamage(bytes);
    SessionFile session(file, false);
    const auto loaded = session.load();
    if (size == 0)
        return 0;
    require((loaded == SessionFile::LoadResult::loaded) == damage.isEmpty());
    for (const auto& key : session.getAllProperties().getAllKeys())
        session.getValue(key);
    return 0;
}
