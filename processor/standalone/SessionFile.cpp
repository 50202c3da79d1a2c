#include "SessionFile.h"

#include "RegularFile.h"
#include "StateText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* kRootTag = "PROPERTIES";
constexpr const char* kValueTag = "VALUE";
constexpr const char* kNameAttribute = "name";
constexpr const char* kValueAttribute = "val";
constexpr const char* kTemporaryInfix = ".saving-";
constexpr const char* kDamagedInfix = ".damaged-";
constexpr std::size_t kWriteBufferBytes = 1 << 16;

void log(const juce::String& line)
{
    juce::Logger::writeToLog("[lifecycle] " + line);
}

juce::String systemError()
{
    return juce::String::fromUTF8(std::strerror(errno));
}

// Where the framework's recursive XML reader could go deeper than the bound, or meet something this never writes
// and the reader would expand (a document type declaration with its entities), the bytes are refused before it
// sees them. Markup inside a tag is refused too: the reader skips comments and processing instructions there,
// which a scan that only follows quotes cannot mirror.
juce::String findXmlStructureDamage(std::string_view text, int maxDepth)
{
    const auto endOf = [&text](std::string_view token, std::size_t from) {
        const auto at = text.find(token, from);
        return at == std::string_view::npos ? at : at + token.size();
    };
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size())
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        std::size_t next = std::string_view::npos;
        if (text.compare(i, 4, "<!--") == 0)
            next = endOf("-->", i + 4);
        else if (text.compare(i, 9, "<![CDATA[") == 0)
            next = endOf("]]>", i + 9);
        else if (text.compare(i, 2, "<!") == 0)
            return "it holds a document type declaration";
        else if (text.compare(i, 2, "<?") == 0)
            next = endOf("?>", i + 2);
        else if (text.compare(i, 2, "</") == 0)
        {
            next = endOf(">", i + 2);
            depth = std::max(0, depth - 1);
        }
        else
        {
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j)
            {
                const char c = text[j];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                if (c == '<')
                    return "it holds markup inside a tag";
            }
            if (j == text.size())
                return "it ends inside a tag";
            if (text[j - 1] != '/' && ++depth > maxDepth)
                return "its elements nest deeper than " + juce::String(maxDepth) + " levels";
            next = j + 1;
        }
        if (next == std::string_view::npos)
            return "it ends inside markup";
        i = next;
    }
    return {};
}

// The properties the framework's own properties file reads from the same document.
void readProperties(const juce::XmlElement& root, juce::StringPairArray& properties)
{
    for (auto* element : root.getChildWithTagNameIterator(kValueTag))
    {
        const auto name = element->getStringAttribute(kNameAttribute);
        if (name.isEmpty())
            continue;
        const auto* child = element->getFirstChildElement();
        properties.set(name, child != nullptr
                                 ? child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                 : element->getStringAttribute(kValueAttribute));
    }
}

std::string_view withoutByteOrderMark(std::string_view text)
{
    return text.substr(0, 3) == "\xef\xbb\xbf" ? text.substr(3) : text;
}

// A locked file descriptor's buffered stream, so the document is written as it is made rather than built in memory
// first (a session holds every loop's audio).
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream(int descriptor) : fd(descriptor) { buffer.reserve(kWriteBufferBytes); }
    ~DescriptorOutputStream() override { flushBuffer(); }

    bool write(const void* data, std::size_t bytes) override
    {
        const auto* start = static_cast<const char*>(data);
        position += static_cast<juce::int64>(bytes);
        if (buffer.size() + bytes > kWriteBufferBytes)
        {
            flushBuffer();
            if (bytes >= kWriteBufferBytes)
                return writeAll(start, bytes);
        }
        buffer.insert(buffer.end(), start, start + bytes);
        return ok;
    }
    void flush() override { flushBuffer(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64) override { return false; }

    bool failed() const noexcept { return !ok; }
    const juce::String& getError() const noexcept { return error; }

private:
    void flushBuffer()
    {
        writeAll(buffer.data(), buffer.size());
        buffer.clear();
    }
    bool writeAll(const char* data, std::size_t bytes)
    {
        while (ok && bytes > 0)
        {
            const auto written = ::write(fd, data, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                ok = false;
                error = systemError();
                break;
            }
            data += written;
            bytes -= static_cast<std::size_t>(written);
        }
        return ok;
    }

    int fd;
    std::vector<char> buffer;
    juce::int64 position = 0;
    bool ok = true;
    juce::String error;
};

// A new temporary file beside target, locked for as long as it is open. The lock tells a later start that the
// writer still runs; the check after locking notices that a start which found the file unlocked for an instant
// removed it, and makes another.
int createLockedTemporary(const juce::File& target, juce::File& temporary, juce::String& error)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        temporary = target.getSiblingFile(target.getFileName() + kTemporaryInfix +
                                          juce::String::toHexString(juce::Random::getSystemRandom().nextInt()));
        const auto path = temporary.getFullPathName();
        const int fd = ::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            error = "cannot create " + path + ": " + systemError();
            return -1;
        }
        struct stat opened {};
        struct stat named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::stat(path.toRawUTF8(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    error = "cannot create a temporary file beside " + target.getFullPathName();
    return -1;
}

// "Kovo.settings.damaged-20250611-142233", with "-2", "-3" and so on behind it when that name is taken.
juce::File damagedCopyName(const juce::File& file)
{
    const auto stem = file.getFileName() + kDamagedInfix + juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");
    auto candidate = file.getSiblingFile(stem);
    for (int n = 2; candidate.exists(); ++n)
        candidate = file.getSiblingFile(stem + "-" + juce::String(n));
    return candidate;
}

// The document the bytes hold, or null with the reason in damage.
std::unique_ptr<juce::XmlElement> parseSessionDocument(const juce::MemoryBlock& bytes, int maxDepth,
                                                       juce::String& damage)
{
    damage.clear();
    if (bytes.getSize() == 0)
    {
        damage = "it is empty";
        return nullptr;
    }
    const auto text = withoutByteOrderMark({static_cast<const char*>(bytes.getData()), bytes.getSize()});
    if (!isStrictUtf8Text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        damage = "it is not UTF-8 text";
    else
        damage = findXmlStructureDamage(text, maxDepth);
    if (damage.isNotEmpty())
        return nullptr;

    juce::XmlDocument document(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    auto root = document.getDocumentElementIfTagMatches(kRootTag);
    if (root == nullptr)
        damage = "it is not a properties document" +
                 (document.getLastParseError().isNotEmpty() ? " (" + document.getLastParseError() + ")" : "");
    return root;
}
} // namespace

SessionFile::SessionFile(juce::File sessionFile, bool canSaveFile)
    : juce::PropertySet(false), file(std::move(sessionFile)), saving(canSaveFile)
{
}

juce::String SessionFile::findDamage(const juce::MemoryBlock& bytes)
{
    juce::String damage;
    parseSessionDocument(bytes, kMaxXmlDepth, damage);
    return damage;
}

SessionFile::LoadResult SessionFile::load()
{
    clear();
    if (!file.exists())
        return LoadResult::absent;

    juce::String damage = "it cannot be read";
    if (const auto kind = nonRegularFileKind(file); kind.isNotEmpty())
        damage = "it is not a regular file but a " + kind;
    // Only a regular file is opened, and without blocking: a FIFO under this name would hold the start for ever.
    else if (const auto bytes = readRegularFile(file, std::numeric_limits<std::int64_t>::max(), "[lifecycle]"))
    {
        if (const auto root = parseSessionDocument(*bytes, kMaxXmlDepth, damage))
        {
            readProperties(*root, getAllProperties());
            return LoadResult::loaded;
        }
    }

    // Moved rather than copied: the name is free for the next good save, and what it held stays as it was.
    const auto kept = damagedCopyName(file);
    if (saving && file.moveFileTo(kept))
        log("settings file " + file.getFullPathName() + " cannot be read (" + damage + "); kept it as " +
            kept.getFullPathName() + " and starting with defaults");
    else
    {
        // Nothing may overwrite what cannot be moved aside.
        saving = false;
        log("settings file " + file.getFullPathName() + " cannot be read (" + damage +
            ") nor moved aside; starting with defaults and saving nothing this session");
    }
    return LoadResult::damaged;
}

juce::File SessionFile::keepDamagedCopy(const juce::String& reason)
{
    const auto kept = damagedCopyName(file);
    if (saving && file.existsAsFile() && file.copyFileTo(kept))
    {
        log("settings file " + file.getFullPathName() + ": " + reason + "; kept a copy as " +
            kept.getFullPathName());
        return kept;
    }
    log("settings file " + file.getFullPathName() + ": " + reason + "; no copy could be kept");
    return {};
}

bool SessionFile::save(juce::String* error)
{
    const auto fail = [error](const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (!saving)
        return fail("saving is off for this session");

    juce::XmlElement document(kRootTag);
    const auto& properties = getAllProperties();
    for (int i = 0; i < properties.size(); ++i)
    {
        auto* element = document.createNewChildElement(kValueTag);
        const auto& value = properties.getAllValues()[i];
        element->setAttribute(kNameAttribute, properties.getAllKeys()[i]);
        // As the framework's properties file stores them: a value that is XML as a child element.
        if (value.startsWithChar('<'))
            if (auto child = juce::parseXML(value))
            {
                element->addChildElement(child.release());
                continue;
            }
        element->setAttribute(kValueAttribute, value);
    }

    juce::File temporary;
    juce::String problem;
    const int fd = createLockedTemporary(file, temporary, problem);
    if (fd < 0)
        return fail(problem);
    {
        DescriptorOutputStream out(fd);
        document.writeTo(out, {});
        out.flush();
        if (out.failed())
            problem = "cannot write " + temporary.getFullPathName() + ": " + out.getError();
    }
    if (problem.isEmpty() && ::fsync(fd) != 0)
        problem = "cannot write " + temporary.getFullPathName() + ": " + systemError();
    if (problem.isEmpty() && ::rename(temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        problem = "cannot replace " + file.getFullPathName() + ": " + systemError();
    if (problem.isNotEmpty())
        ::unlink(temporary.getFullPathName().toRawUTF8());
    ::close(fd);
    return problem.isEmpty() || fail(problem);
}

int SessionFile::removeStaleTemporaryFiles()
{
    int removed = 0;
    const auto pattern = file.getFileName() + kTemporaryInfix + "*";
    for (const auto& candidate : file.getParentDirectory().findChildFiles(juce::File::findFiles, false, pattern))
    {
        const auto path = candidate.getFullPathName();
        const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A save that runs holds its file locked; the lock of a process that died went with it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.toRawUTF8()) == 0)
        {
            ++removed;
            log("removed " + path + ", left by a save that did not finish");
        }
        ::close(fd);
    }
    return removed;
}
