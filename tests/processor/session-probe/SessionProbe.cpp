// Reads and writes the standalone application's session file for the tests that run the built standalone, through
// the project's own session file and state codec.
//
//   kovo_session_probe loops FILE           one line per loop of the saved instrument, and one for its state text
//   kovo_session_probe write FILE N SECONDS [KEY=VALUE...]
//                                           a session of N loops of SECONDS seconds of known noise, with the given
//                                           further properties (shouldMuteInput=0 lets the input through)
//   kovo_session_probe write-deep FILE      a session of one such loop whose state text nests 50000 deep
//   kovo_session_probe first-run            the lines "loops" prints for the instrument of a first start
//   kovo_session_probe export-state FILE OUT  the saved instrument's state block as it is, into OUT
//   kovo_session_probe loop-rms FILE N      the RMS of loop N's loudest second
//   kovo_session_probe lua ADDRESS CODE     runs Lua in the script runtime whose browser editor is at ADDRESS (as the
//                                           runtime logs it, access token included), printing its output
//
// Exit status 0 on success, 1 when the file holds no readable instrument, 2 for wrong arguments.
#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"
#include "SessionFile.h"
#include "StateChunk.h"
#include "StateText.h"

#include "zuli/WebSocketTestClient.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{
constexpr const char* kStateKey = "filterState";

std::uint64_t fnv1a(const std::vector<float>& samples)
{
    std::uint64_t hash = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    for (std::size_t i = 0; i < samples.size() * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// One line per loop: its number, frames, rates, window, recorded range, play state and a hash of every sample's
// bits; then whether the state text was readable JSON.
int printChunk(const juce::MemoryBlock& block)
{
    StateChunk chunk;
    if (!decodeStateChunk(block.getData(), static_cast<int>(block.getSize()), chunk))
    {
        std::cout << "state-chunk unreadable\n";
        return 1;
    }
    for (const auto& loop : chunk.loops)
    {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(loop.samples)));
        float peak = 0.0f;
        for (const float sample : loop.samples)
            peak = std::max(peak, std::abs(sample));
        std::cout << "loop " << loop.loopNumber << " frames " << loop.frames << " rate " << loop.sampleRate << "/"
                  << loop.sourceSampleRate << " window " << loop.windowStartFrame << "-" << loop.windowEndFrame
                  << " range " << loop.contentStartFrame << "-" << loop.contentEndFrame << " playing "
                  << (loop.isPlaying ? 1 : 0) << " peak " << juce::String(peak, 4) << " audio " << hash << "\n";
    }
    juce::var parsed;
    const bool readable = chunk.stateJson.isNotEmpty() && parseBoundedJson(chunk.stateJson, parsed).wasOk();
    std::cout << "state-json " << (readable ? "readable" : "unreadable") << "\n";
    return 0;
}

// The state block a session file holds; empty (with the reason printed) when there is none.
juce::MemoryBlock readStateBlock(const juce::File& file)
{
    SessionFile session(file, false);
    juce::MemoryBlock block;
    if (session.load() != SessionFile::LoadResult::loaded)
        std::cout << "session unreadable\n";
    else if (!block.fromBase64Encoding(session.getValue(kStateKey)) || block.getSize() == 0)
        std::cout << "state absent\n";
    return block;
}

int printLoops(const juce::File& file)
{
    const auto block = readStateBlock(file);
    return block.getSize() == 0 ? 1 : printChunk(block);
}

// The root mean square of a loop's loudest second (both channels together, over whole seconds from the buffer's
// start), and how many of its seconds have an RMS above 0.001; status 1 without such a loop.
int printLoopRms(const juce::File& file, int loopNumber)
{
    StateChunk chunk;
    const auto block = readStateBlock(file);
    if (block.getSize() == 0 || !decodeStateChunk(block.getData(), static_cast<int>(block.getSize()), chunk))
        return 1;
    for (const auto& loop : chunk.loops)
    {
        if (static_cast<int>(loop.loopNumber) != loopNumber)
            continue;
        const std::size_t second = 2 * std::max<std::size_t>(loop.sampleRate, 1);
        double loudest = 0.0;
        int sounding = 0;
        for (std::size_t start = 0; start + second <= loop.samples.size(); start += second)
        {
            double sum = 0.0;
            for (std::size_t i = start; i < start + second; ++i)
                sum += static_cast<double>(loop.samples[i]) * loop.samples[i];
            const double rms = std::sqrt(sum / static_cast<double>(second));
            loudest = std::max(loudest, rms);
            sounding += rms > 0.001 ? 1 : 0;
        }
        std::cout << "loop " << loopNumber << " sounding-seconds " << sounding << " rms " << juce::String(loudest, 4)
                  << "\n";
        return 0;
    }
    std::cout << "no loop " << loopNumber << "\n";
    return 1;
}

int exportState(const juce::File& file, const juce::File& out)
{
    const auto block = readStateBlock(file);
    return block.getSize() != 0 && out.replaceWithData(block.getData(), block.getSize()) ? 0 : 1;
}

// Loops numbered 2, 5, 8 and so on, each with its own noise, window and recorded range; every other one playing.
juce::MemoryBlock noiseInstrument(int loops, double seconds)
{
    auto processor = kovo::test::makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    kovo::test::removeAllLoops(*processor);
    const auto frames = static_cast<std::uint32_t>(seconds * 48000.0);
    juce::Random random(31);
    for (int i = 0; i < loops; ++i)
    {
        const auto number = static_cast<std::uint32_t>(2 + 3 * i);
        const auto loop = processor->createLoop(frames, nullptr, std::nullopt, std::nullopt, number);
        if (!loop)
            return {};
        std::vector<double> left(frames), right(frames);
        for (std::uint32_t f = 0; f < frames; ++f)
        {
            // Multiples of 1/32768, which the 32-bit floats of the state hold exactly.
            left[f] = (random.nextInt(65536) - 32768) / 32768.0;
            right[f] = (random.nextInt(65536) - 32768) / 32768.0;
        }
        const kovo::LoopDump dump{left.data(), right.data(), frames,    frames / 8, frames - frames / 4,
                                  frames / 16, frames - 1,   48000,     44100};
        processor->getEngine().loadLoopDump(*loop, dump);
        processor->getEngine().transport(*loop, i % 2 == 0 ? kovo::TransportCommand::Play
                                                            : kovo::TransportCommand::Stop);
    }
    processor->publishControlState();
    juce::MemoryBlock block;
    processor->getStateInformation(block);
    return block;
}

int writeSession(const juce::File& file, const juce::MemoryBlock& block, const std::vector<std::string>& properties = {})
{
    if (block.getSize() == 0)
        return 1;
    file.getParentDirectory().createDirectory();
    SessionFile session(file, true);
    session.setValue(kStateKey, block.toBase64Encoding());
    for (const auto& property : properties)
    {
        const auto text = juce::String::fromUTF8(property.c_str());
        session.setValue(text.upToFirstOccurrenceOf("=", false, false), text.fromFirstOccurrenceOf("=", false, false));
    }
    juce::String error;
    if (!session.save(&error))
    {
        std::cerr << "cannot write " << file.getFullPathName() << ": " << error << "\n";
        return 1;
    }
    return 0;
}

juce::MemoryBlock withDeepStateText(const juce::MemoryBlock& block)
{
    StateChunk chunk;
    decodeStateChunk(block.getData(), static_cast<int>(block.getSize()), chunk);
    chunk.stateJson = juce::String::repeatedString("[", 50000) + juce::String::repeatedString("]", 50000);
    juce::MemoryBlock deep;
    writeStateChunk(chunk, deep);
    return deep;
}

// One chunk through the runtime's websocket protocol, on the port and with the access token of the editor's address
// ("http://127.0.0.1:PORT/?token=..."); its replies and console lines are printed as they come.
int runLua(const std::string& address, const std::string& code)
{
    const std::string scheme = "http://127.0.0.1:";
    const auto slash = address.find('/', scheme.size());
    if (address.rfind(scheme, 0) != 0 || slash == std::string::npos)
    {
        std::cerr << "not an editor address on 127.0.0.1: " << address << "\n";
        return 2;
    }
    const int port = std::stoi(address.substr(scheme.size(), slash - scheme.size()));
    zuli::testing::WebSocketTestClient client(static_cast<std::uint16_t>(port), {}, address.substr(slash));
    if (!client.waitUntilOpen())
    {
        std::cerr << "no script runtime at " << address << " (handshake status " << client.handshakeStatus() << ")\n";
        return 1;
    }
    client.sendText(nlohmann::json{{"type", "run_segment"}, {"requestId", "probe"}, {"code", code}}.dump());
    bool ran = false;
    for (const auto& message : client.messagesThrough("\"idle\""))
    {
        std::cout << message << "\n";
        ran = ran || message.find("\"result\"") != std::string::npos;
    }
    return ran ? 0 : 1;
}

// The instrument of a first start of the standalone application: its own settings folder, so the embedded sample
// is loaded as on a new machine.
int printFirstRun()
{
    const auto folder = juce::File::createTempFile("kovo-probe");
    folder.createDirectory();
    ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    int status = 1;
    {
        auto processor = kovo::test::makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        status = printChunk(block);
    }
    folder.deleteRecursively();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    // The processor's own log lines would mix with the answer.
    struct Quiet : juce::Logger
    {
        void logMessage(const juce::String&) override {}
    } quiet;
    juce::Logger::setCurrentLogger(&quiet);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto file = [&args] { return juce::File::getCurrentWorkingDirectory().getChildFile(args.at(1)); };
    int status = 2;
    if (args.size() == 2 && args[0] == "loops")
        status = printLoops(file());
    else if (args.size() >= 4 && args[0] == "write")
        status = writeSession(file(), noiseInstrument(std::stoi(args[2]), std::stod(args[3])),
                              {args.begin() + 4, args.end()});
    else if (args.size() == 2 && args[0] == "write-deep")
        status = writeSession(file(), withDeepStateText(noiseInstrument(1, 1.0)));
    else if (args.size() == 1 && args[0] == "first-run")
        status = printFirstRun();
    else if (args.size() == 3 && args[0] == "lua")
        status = runLua(args[1], args[2]);
    else if (args.size() == 3 && args[0] == "loop-rms")
        status = printLoopRms(file(), std::stoi(args[2]));
    else if (args.size() == 3 && args[0] == "export-state")
        status = exportState(file(), juce::File::getCurrentWorkingDirectory().getChildFile(args[2]));
    else
        std::cerr << "usage: kovo_session_probe loops FILE | write FILE LOOPS SECONDS | write-deep FILE | first-run | "
                     "export-state FILE OUT | lua ADDRESS CODE\n";
    juce::Logger::setCurrentLogger(nullptr);
    return status;
}
