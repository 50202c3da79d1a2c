// A helper of the plug-in host tests, run by the scripts beside it.
//
//   kovo_host_state_tool presets FOLDER LV2_URI VST3_CLASS_ID
//     Writes the state of a small instrument, one loop of a second of a 441 Hz tone playing with the live input
//     turned 40 dB down, as an LV2 preset bundle (FOLDER/lv2/kovo-test-loop.lv2) and as a VST3 preset
//     (FOLDER/vst3/Kovo test loop.vstpreset), both labelled "Kovo test loop".
//
//   kovo_host_state_tool inject SESSION VST3_PRESET
//     Puts a VST3 preset's state into a saved Ardour session in place of the plug-in's chunk, as if the plug-in had
//     saved it there.
//
//   kovo_host_state_tool extract FILE BLOCK
//     Takes the plug-in's state block out of what a host saved (an LV2 state.ttl, or a session file holding a VST3
//     chunk), writes it to BLOCK as it was stored and prints what it holds: the loops, the active loop and its
//     volume and reverb.
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "StateChunk.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

namespace
{
const juce::String kPresetLabel = "Kovo test loop";
constexpr int kToneFrames = 48000;

int fail(const juce::String& message)
{
    std::cerr << "kovo_host_state_tool: " << message << std::endl;
    return 1;
}

juce::MemoryBlock makeTestState()
{
    KovoProcessor processor;
    for (const auto loop : processor.getLoopHandles())
        processor.deleteLoop(loop);
    juce::String error;
    const auto loop = processor.createLoop(kToneFrames, &error, 1.0, 0.0, 1u);
    if (!loop)
        return {};
    std::vector<double> tone(kToneFrames);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin(6.283185307179586 * 441.0 * static_cast<double>(i) / 48000.0);
    {
        ProcessingSuspension suspension(processor);
        auto& engine = processor.getEngine();
        if (engine.loadLoopAudio(*loop, {tone.data(), tone.data(), kToneFrames, 0.0}) != kovo::Status::ok ||
            engine.transport(*loop, kovo::TransportCommand::Play) != kovo::Status::ok)
            return {};
    }
    GlobalControlState global;
    global.dryDb = -40.0;
    processor.setGlobalControlState(global);
    processor.publishControlState();
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

bool writeLv2Preset(const juce::File& bundle, const juce::String& uri, const juce::MemoryBlock& block)
{
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const auto manifest = prefixes + "<preset.ttl>\n    a pset:Preset ;\n    lv2:appliesTo <" + uri +
                          "> ;\n    rdfs:seeAlso <preset.ttl> .\n";
    // The framework's LV2 wrapper keeps the block as its own base64 text under one property.
    const auto preset = prefixes + "<>\n    a pset:Preset ;\n    lv2:appliesTo <" + uri + "> ;\n    rdfs:label \"" +
                        kPresetLabel + "\" ;\n    state:state [\n        <" + uri + ":StateString> \"" +
                        block.toBase64Encoding() + "\"\n    ] .\n";
    return bundle.createDirectory() && bundle.getChildFile("manifest.ttl").replaceWithText(manifest) &&
           bundle.getChildFile("preset.ttl").replaceWithText(preset);
}

// A VST3 preset file: header ("VST3", version 1, the component's class ID, where the chunk list is), the
// component's state and a list naming that one chunk.
bool writeVst3Preset(const juce::File& file, const juce::String& classId, const juce::MemoryBlock& block)
{
    if (classId.length() != 32 || !file.getParentDirectory().createDirectory())
        return false;
    constexpr juce::int64 kHeaderSize = 48;
    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(1);
    out.write(classId.toRawUTF8(), 32);
    out.writeInt64(kHeaderSize + static_cast<juce::int64>(block.getSize()));
    out.write(block.getData(), block.getSize());
    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(kHeaderSize);
    out.writeInt64(static_cast<juce::int64>(block.getSize()));
    return file.replaceWithData(out.getData(), out.getDataSize());
}

int writePresets(const juce::File& folder, const juce::String& uri, const juce::String& classId)
{
    const auto block = makeTestState();
    if (block.isEmpty())
        return fail("the test instrument could not be made");
    if (!writeLv2Preset(folder.getChildFile("lv2").getChildFile("kovo-test-loop.lv2"), uri, block))
        return fail("cannot write the LV2 preset under " + folder.getFullPathName());
    if (!writeVst3Preset(folder.getChildFile("vst3").getChildFile(kPresetLabel + ".vstpreset"), classId, block))
        return fail("cannot write the VST3 preset under " + folder.getFullPathName());
    std::cout << "presets written, state block of " << block.getSize() << " bytes" << std::endl;
    return 0;
}

// The block inside an LV2 state file or inside a session's VST3 chunk (a preset-format blob whose component chunk
// starts with the block; the VST3 wrapper appends its own data, which the block's reader ignores).
bool extractBlock(const juce::String& text, juce::MemoryBlock& block)
{
    if (const auto at = text.indexOf(":StateString>"); at >= 0)
    {
        const auto start = text.indexOfChar(at, '"');
        const auto end = start >= 0 ? text.indexOfChar(start + 1, '"') : -1;
        return end > start && block.fromBase64Encoding(text.substring(start + 1, end));
    }
    const auto open = text.indexOf("<chunk>");
    const auto close = text.indexOf(open, "</chunk>");
    if (open < 0 || close < 0)
        return false;
    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, text.substring(open + 7, close).trim()))
        return false;
    constexpr std::size_t kHeaderSize = 48;
    const auto* bytes = static_cast<const char*>(decoded.getData());
    if (decoded.getDataSize() <= kHeaderSize || std::memcmp(bytes, "VST3", 4) != 0)
        return false;
    juce::int64 listOffset = 0;
    std::memcpy(&listOffset, bytes + 40, sizeof(listOffset));
    listOffset = static_cast<juce::int64>(juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint64>(listOffset)));
    if (listOffset <= static_cast<juce::int64>(kHeaderSize) ||
        listOffset > static_cast<juce::int64>(decoded.getDataSize()))
        return false;
    block.replaceAll(bytes + kHeaderSize, static_cast<std::size_t>(listOffset) - kHeaderSize);
    return true;
}

int inject(const juce::File& session, const juce::File& preset)
{
    juce::MemoryBlock state;
    if (!preset.loadFileAsData(state))
        return fail("cannot read " + preset.getFullPathName());
    const auto text = session.loadFileAsString();
    const auto open = text.indexOf("<chunk>");
    const auto close = text.indexOf(open, "</chunk>");
    if (open < 0 || close < 0)
        return fail("no VST3 chunk in " + session.getFullPathName());
    const auto replaced = text.substring(0, open + 7) + juce::Base64::toBase64(state.getData(), state.getSize()) +
                          text.substring(close);
    if (!session.replaceWithText(replaced))
        return fail("cannot write " + session.getFullPathName());
    return 0;
}

int extract(const juce::File& file, const juce::File& out)
{
    juce::MemoryBlock block;
    if (!extractBlock(file.loadFileAsString(), block))
        return fail("no state block in " + file.getFullPathName());
    StateChunk chunk;
    if (!decodeStateChunk(block.getData(), static_cast<int>(block.getSize()), chunk))
        return fail("the state block in " + file.getFullPathName() + " does not decode");
    if (!out.replaceWithData(block.getData(), block.getSize()))
        return fail("cannot write " + out.getFullPathName());

    juce::var document;
    if (juce::JSON::parse(chunk.stateJson, document).failed())
        return fail("the state JSON does not parse");
    const int active = document.getProperty("activeLoopIndex", -1);
    const auto loop = active >= 0 ? document.getProperty("loops", {})[active] : juce::var();
    std::cout << "loops=" << chunk.loops.size() << " active=" << active
              << " volume=" << static_cast<double>(loop.getProperty("volumeDb", 0.0))
              << " reverb=" << static_cast<double>(loop.getProperty("sendBus1", 0.0))
              << " length=" << static_cast<double>(loop.getProperty("loopLengthSeconds", 0.0)) << std::endl;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::StringArray args(argv + 1, argc - 1);
    if (args.size() == 4 && args[0] == "presets")
        return writePresets(juce::File(args[1]), args[2], args[3]);
    if (args.size() == 3 && args[0] == "inject")
        return inject(juce::File(args[1]), juce::File(args[2]));
    if (args.size() == 3 && args[0] == "extract")
        return extract(juce::File(args[1]), juce::File(args[2]));
    return fail("usage: presets FOLDER LV2_URI VST3_CLASS_ID | inject SESSION VST3_PRESET | extract FILE BLOCK");
}
