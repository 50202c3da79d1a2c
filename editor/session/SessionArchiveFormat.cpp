/*
 * Builds and reads the ui blocks of a session archive, names its entries and pulls them out of the
 * zip under size limits. Both ways of making a block end in writeLoopUiState, so they share one
 * key order, and text entries go through readZipEntry and its checks before they are decoded.
 * Unusable numbers and entries come back as false or an empty optional. Nothing is kept between
 * calls.
 */
#include "SessionArchiveFormat.h"

#include "EditorDocumentKeys.h"
#include "EditorJson.h"

#include <algorithm>
#include <cmath>
#include <memory>

const char* const kSessionManifestEntry = "manifest.json";
const char* const kSessionGlobalStateEntry = "session_global.json";

namespace
{
const juce::Identifier kLoopNumber("loopNumber");
const juce::Identifier kIsPlaying("isPlaying");
const juce::Identifier kIsRecording("isRecording");
const juce::Identifier kInputLivePercent("inputLivePercent");

constexpr double kMaxUInt32 = 4294967295.0;
constexpr std::uint32_t kFirstLoopNumber = 1;
constexpr std::uint32_t kLastLoopNumber = 16;
} // namespace

void completeLoopUiBlock(juce::DynamicObject& block, int loopNumber, const LoopControlValues& values)
{
    // The number is set even when the block has one, since the loop may have been given another;
    // the values below are only filled in where absent, so stored ones win.
    block.setProperty(kLoopNumber, loopNumber);
    if (!block.hasProperty(kInputLivePercent))
        block.setProperty(kInputLivePercent, values.inputLivePercent);
    if (const auto key = inputPercentagesKey(KeyStyle::session); !block.hasProperty(key))
        block.setProperty(key, inputPercentagesToVar(values));
}

juce::String sessionLoopStem(int position)
{
    return juce::String(position).paddedLeft('0', 3);
}

juce::String sessionLoopWavPath(int position)
{
    return "loops/" + sessionLoopStem(position) + ".wav";
}

juce::String sessionLoopJsonPath(int position)
{
    return "loops/" + sessionLoopStem(position) + ".json";
}

juce::String defaultSessionArchiveName(bool standalone, juce::Time localTime)
{
    if (standalone)
        return "kovo_" + localTime.formatted("%Y%m%d_%H%M%S") + ".zip";
    return "kovo-" + localTime.formatted("%y%m%d%H%M%S") + ".zip";
}

bool readUInt32(const juce::var& value, std::uint32_t& out)
{
    if (value.isInt() || value.isInt64())
    {
        const auto number = static_cast<juce::int64>(value);
        if (number < 0 || number > static_cast<juce::int64>(kMaxUInt32))
            return false;
        out = static_cast<std::uint32_t>(number);
        return true;
    }
    // Booleans, strings and absent values end here: text such as "5" is not converted.
    if (!value.isDouble())
        return false;
    const double number = static_cast<double>(value);
    // The range is tested before the cast because converting an out-of-range double to an unsigned
    // integer is undefined. 48000.0 passes; 0.5 and 4294967296.0 do not.
    if (!std::isfinite(number) || number < 0.0 || number > kMaxUInt32 || std::trunc(number) != number)
        return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

juce::var writeLoopUiState(const LoopControlValues& values, int loopNumber, bool playing, bool recording)
{
    // The returned var takes over this object by reference count. Properties keep the order in
    // which they are first set, so moving a call below changes the document's key order.
    auto* object = new juce::DynamicObject();
    writeLoopValues(*object, values, KeyStyle::session);
    object->setProperty(kLoopNumber, loopNumber);
    object->setProperty(inputPercentagesKey(KeyStyle::session), inputPercentagesToVar(values));
    object->setProperty(kIsPlaying, playing);
    object->setProperty(kIsRecording, recording);
    return object;
}

juce::var makeDefaultLoopUiState(const kovo::LoopInfo& info, bool first, int loopNumber)
{
    // Without a good status none of the engine's fields are used, and both transport flags come
    // out false.
    const bool known = info.status == kovo::Status::ok;
    LoopControlValues values;
    values.loopLengthSeconds = known ? info.loopLengthSeconds : 0.0;
    values.playbackRate = known ? info.rate : 1.0;
    values.midiChannelMode = first ? 1 : 0;
    return writeLoopUiState(values, loopNumber, known && info.isPlaying, known && info.isRecording);
}

LoopControlValues readLoopUiSettings(const juce::var& ui, bool first)
{
    LoopControlValues values;
    // Set before the block is read, so that a stored mode can replace it.
    values.midiChannelMode = first ? 1 : 0;
    readLoopValues(ui, values, KeyStyle::session);
    return values;
}

std::optional<std::uint32_t> readLoopNumber(const juce::var& value)
{
    if (!isJsonNumber(value))
        return std::nullopt;
    // Truncation comes before the range test: 16.9 gives 16, while 0.9 becomes 0 and is refused.
    const double number = std::trunc(static_cast<double>(value));
    if (number < kFirstLoopNumber || number > kLastLoopNumber)
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::optional<juce::MemoryBlock> readZipEntry(juce::ZipFile& zip, const juce::String& name, std::int64_t maxBytes,
                                              std::int64_t archiveBytes, ZipEntryProblem* problem)
{
    // Writes the reason only on failure; on success the caller's problem variable keeps the value
    // it had.
    const auto fail = [problem](ZipEntryProblem why)
    {
        if (problem != nullptr)
            *problem = why;
        return std::optional<juce::MemoryBlock>{};
    };
    const int index = zip.getIndexOfFileName(name, false);
    if (index < 0)
        return fail(ZipEntryProblem::missing);
    const auto declared = static_cast<std::int64_t>(zip.getEntry(index)->uncompressedSize);
    if (declared <= 0)
        return fail(ZipEntryProblem::missing);
    // The second limit ties the claim to the real file: an archive of 1000 bytes can claim at most
    // 1033024 for an entry, whatever maxBytes allows. The extra 1024 leaves slack for tiny
    // archives.
    if (declared > maxBytes || declared > archiveBytes * kMaxDeflateExpansion + 1024)
        return fail(ZipEntryProblem::tooLarge);
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return fail(ZipEntryProblem::missing);

    // Room doubles as bytes arrive, so a directory that lies about the size costs at most twice what is there;
    // one byte beyond the claim tells an entry longer than its directory says.
    constexpr std::int64_t kFirstChunkBytes = 64 * 1024;
    juce::MemoryBlock bytes(static_cast<std::size_t>(std::min(declared + 1, kFirstChunkBytes)));
    std::int64_t filled = 0;
    // With a claim of 200000 the buffer grows from 65536 to 131072 to 200001 as it fills. Reaching
    // 200000 does not end the loop: one more read follows, and a byte from it makes filled 200001,
    // which is a mismatch.
    while (filled <= declared)
    {
        if (filled == static_cast<std::int64_t>(bytes.getSize()))
            bytes.setSize(static_cast<std::size_t>(std::min(declared + 1, filled * 2)));
        // The stream's read takes an int count, and an audio entry can be close to 4 GiB, so one
        // read asks for at most 1 GiB.
        const auto room = std::min<std::int64_t>(static_cast<std::int64_t>(bytes.getSize()) - filled, 1 << 30);
        const int got = stream->read(static_cast<char*>(bytes.getData()) + filled, static_cast<int>(room));
        // The end of the data and a failed read both stop here; if bytes are still owed, the
        // comparison below reports them.
        if (got <= 0)
            break;
        filled += got;
    }
    if (filled != declared)
        return fail(ZipEntryProblem::sizeMismatch);
    // Drops the spare byte kept for the probe, so the block's size is exactly the entry's.
    bytes.setSize(static_cast<std::size_t>(filled));
    return bytes;
}

std::optional<juce::String> readZipTextEntry(juce::ZipFile& zip, const juce::String& name, std::int64_t archiveBytes)
{
    // No problem pointer is passed, so callers learn only that the text is unavailable, not
    // whether it was missing, too large or badly encoded.
    const auto bytes = readZipEntry(zip, name, kMaxSessionJsonEntryBytes, archiveBytes);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Text(bytes->getData(), bytes->getSize());
}
