// Feeds arbitrary text to the conversion of dropped text into a local path and to its log preview: the preview is
// one line of at most 183 characters, and a path the conversion answers names an existing file.
#include "FuzzProcessor.h"
#include "drop/DroppedAudioImport.h"
#include "drop/DroppedText.h"

using namespace kovo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The framework hands a drop over as a string it decoded itself: valid UTF-8 only.
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (size > 1 << 20 || !juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
        return 0;
    const auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
    const auto preview = singleLinePreview(text);
    require(preview.length() <= 183);
    require(!preview.containsAnyOf("\r\n\t"));
    stripMatchingQuotes(text);
    if (const auto path = fileUrlToPath(text))
        require(path->isNotEmpty());
    juce::String error, firstCandidate;
    if (const auto path = DroppedAudioImport::resolveDroppedText(text, error, firstCandidate))
        require(juce::File(*path).existsAsFile());
    else
        require(error.isNotEmpty());
    return 0;
}
