#pragma once

#include <juce_core/juce_core.h>

// The standalone application's properties file, "Kovo.settings" in the settings folder: the audio device setup, the
// input-mute choice, the window position and the whole saved instrument, in the framework's properties XML (a
// PROPERTIES element with one VALUE per key, XML values as child elements), so files of earlier versions read as
// before.
//
// It is the musician's session, so nothing of it is ever lost on the way:
// - A file that cannot be read (empty, not UTF-8, not a properties document, nested beyond any document this writes)
//   is moved aside under a name that says so and the properties start empty; it is never parsed by the framework's
//   recursive reader first, and never overwritten.
// - A save writes a temporary file beside the real one and renames it over the real one only once it is complete,
//   so a save that is cut short (the process killed, the disk full) leaves the last good file in place. The
//   temporary file stays locked while it is written; one that nobody holds locked was left by a process that died,
//   and the next start removes it.
//
// Properties change only through the framework's PropertySet calls and reach the disk only through save(); nothing
// saves on a timer. Message thread.
class SessionFile final : public juce::PropertySet
{
public:
    static constexpr const char* kFileName = "Kovo.settings";
    // Deeper than any document this writes (four levels) by far.
    static constexpr int kMaxXmlDepth = 64;

    enum class LoadResult
    {
        absent,
        loaded,
        damaged
    };

    // With canSave false nothing is ever written: the settings folder could not be made.
    SessionFile(juce::File file, bool canSave);

    const juce::File& getFile() const noexcept { return file; }
    bool canSave() const noexcept { return saving; }

    // Replaces the properties by what the file holds. A file that cannot be read is moved aside (one log line) and
    // the properties stay empty.
    LoadResult load();

    // Copies the file as it is on disk beside it, under a name that says it is damaged and when; the reason goes
    // into the one log line. The copy, or a nonexistent file when none could be made.
    juce::File keepDamagedCopy(const juce::String& reason);

    // Writes every property, atomically as above. False (with the reason in error) when nothing could be written;
    // the previous file is then untouched.
    bool save(juce::String* error = nullptr);

    // Removes the temporary files that saves of processes that no longer run left beside the file, with one log line
    // each; answers how many. Files a running save holds are left alone.
    int removeStaleTemporaryFiles();

    // Why bytes are not a properties document this can read, or an empty text when they are. Exposed for tests.
    static juce::String findDamage(const juce::MemoryBlock& bytes);

private:
    juce::File file;
    bool saving;
};
