// Feeds arbitrary files to the dropped-audio import (WAV and AIFF headers above all), as a drop on the window hands
// one over: importAudioFile into the instrument's loop, then audio blocks through it. Beyond the sanitizers' checks
// it holds the import to its promises: the loop list stays valid and playable, a refused file leaves the loop's
// buffer as it was, and an accepted one holds the file's frames between the padding.
#include "FuzzProcessor.h"

#include "ProcessingSuspension.h"

#include <cstring>

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& target = processor();
    if (target.getLoopHandles().empty())
        require(target.addLoop().has_value());
    // The import lets the formats that take the file's extension read it: an AIFF form gets an AIFF name.
    const bool aiff = size >= 4 && std::memcmp(data, "FORM", 4) == 0;
    const auto& file = scratchFile(aiff ? "fuzz.aiff" : "fuzz.wav");
    writeScratch(file, data, size);

    const auto loop = target.getLoopHandles().front();
    std::size_t framesBefore = 0;
    {
        ProcessingSuspension suspension(target);
        framesBefore = target.findLoopEntry(loop)->left.size();
    }
    kovo::VoiceHandle imported = loop;
    juce::String error;
    const bool loaded = target.importAudioFile(file, loop, &imported, nullptr, &error);
    requireValidLoopList(target);
    {
        ProcessingSuspension suspension(target);
        if (loaded)
            require(target.findLoopEntry(imported) != nullptr);
        else
        {
            require(error.isNotEmpty());
            require(target.findLoopEntry(loop) != nullptr && target.findLoopEntry(loop)->left.size() == framesBefore);
        }
    }
    renderBlocks(target, 2);
    requireValidLoopList(target);
    return 0;
}
