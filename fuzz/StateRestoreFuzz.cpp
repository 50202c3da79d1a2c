// Feeds arbitrary host state blocks to the processor's whole restore path, the way a host or the standalone's
// session file hands one back: setStateInformation, then audio blocks with input and MIDI through whatever it
// restored. Beyond the sanitizers' checks it holds the processor to its promises: the loop list stays valid and
// playable, and an instrument restored whole saves a block that decodes again with the same loops.
#include "FuzzProcessor.h"
#include "StateChunk.h"

#include <limits>

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    auto& target = processor();
    target.setStateInformation(data, static_cast<int>(size));
    requireValidLoopList(target);
    renderBlocks(target, 2);
    requireValidLoopList(target);

    if (target.lastStateRestoreWasComplete())
    {
        juce::MemoryBlock saved;
        target.getStateInformation(saved);
        StateChunk chunk;
        require(decodeStateChunk(saved.getData(), static_cast<int>(saved.getSize()), chunk));
        require(chunk.refusedTexts == 0);
        require(chunk.loops.size() == target.getLoopHandles().size());
    }
    return 0;
}
