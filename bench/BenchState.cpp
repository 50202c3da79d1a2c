// Writes the state of an instrument for the plug-in cost measurement (bench/jalv-cpu-share.sh) as a state folder
// that jalv loads with -l.
//
//   kovo_bench_state LOOPS FOLDER LV2_URI
//     LOOPS 0: one stopped empty loop, as a new instance has. LOOPS 1..16: that many playing one-second loops, each
//     holding a tone. Writes FOLDER/state.ttl.
#include "KovoProcessor.h"
#include "PlayingLoops.h"

#include <iostream>

namespace
{
constexpr std::uint32_t kLoopFrames = 48000;

int fail(const juce::String& message)
{
    std::cerr << "kovo_bench_state: " << message << std::endl;
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::StringArray args(argv + 1, argc - 1);
    if (args.size() != 3 || !args[0].containsOnly("0123456789") || args[0].getIntValue() > 16)
        return fail("usage: LOOPS(0..16) FOLDER LV2_URI");
    const int loops = args[0].getIntValue();

    KovoProcessor processor;
    if (loops > 0)
    {
        if (static_cast<int>(replaceWithPlayingToneLoops(processor, loops, kLoopFrames).size()) != loops)
            return fail("could not make " + juce::String(loops) + " loops");
    }
    else
    {
        for (const auto handle : processor.getLoopHandles())
            processor.deleteLoop(handle);
        if (!processor.createLoop(kLoopFrames))
            return fail("could not make the empty loop");
    }
    processor.publishControlState();
    juce::MemoryBlock block;
    processor.getStateInformation(block);

    const juce::File folder(args[1]);
    // The framework's LV2 wrapper keeps the block as its own base64 text under one property.
    const auto text = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                      "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                      "<>\n    a pset:Preset ;\n    lv2:appliesTo <" +
                      args[2] + "> ;\n    state:state [\n        <" + args[2] + ":StateString> \"" +
                      block.toBase64Encoding() + "\"\n    ] .\n";
    if (!folder.createDirectory() || !folder.getChildFile("state.ttl").replaceWithText(text))
        return fail("cannot write " + folder.getChildFile("state.ttl").getFullPathName());
    return 0;
}
