// Feeds arbitrary files to the session archive load, as the window's I hold hands one over: the whole zip through
// loadSessionArchive, then audio blocks through whatever it built. Beyond the sanitizers' checks it holds the load
// to its promises: a refused archive changes no loop, an accepted one leaves a valid, playable loop list with one
// loop per entry it counts as loaded, and the load never holds more loops than the instrument has.
#include "FuzzProcessor.h"
#include "session/SessionArchiveLoad.h"

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& target = processor();
    const auto& file = scratchFile("fuzz.zip");
    writeScratch(file, data, size);
    const auto before = target.getLoopHandles();
    SessionLoadResult result;
    const bool accepted = loadSessionArchive(target, file, result);
    requireValidLoopList(target);
    if (accepted)
    {
        require(result.error.isEmpty());
        require(result.loaded <= 16 && result.loaded <= result.total);
        require(target.getLoopHandles().size() == static_cast<std::size_t>(result.loaded));
        require(result.errors.size() <= 17);
    }
    else
    {
        require(result.error.isNotEmpty());
        require(target.getLoopHandles() == before);
    }
    renderBlocks(target, 2);
    requireValidLoopList(target);
    return 0;
}
