/*
 * Opens and reads files after two checks that they are regular, one on the path before open() and
 * one on the descriptor afterwards. openRegularFile passes the descriptor to a stream that owns it
 * and keeps its own read position; readRegularFile drains such a stream into memory under a byte
 * limit. Both the path query and the opening use the same mode test, where an empty text means a
 * regular file.
 */
#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISFIFO(mode))
        return "fifo";
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISSOCK(mode))
        return "socket";
    return "special file";
}

void refuse(const juce::String& tag, const juce::File& file, const juce::String& why)
{
    juce::Logger::writeToLog(tag + " refused " + file.getFullPathName() + ": " + why);
}

// Reads a descriptor by position, so the framework's readers may seek it as they seek a file.
class DescriptorInputStream final : public juce::InputStream
{
public:
    // Takes over the descriptor, which the destructor closes. The length is fixed here, so bytes
    // appended to the file later are not read.
    DescriptorInputStream(int descriptor, std::int64_t size) : fd(descriptor), length(size) {}
    ~DescriptorInputStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override
    {
        // A seek outside the file is clamped, not refused: with a length of 100, 150 lands on 100
        // and -5 on 0.
        position = juce::jlimit<juce::int64>(0, length, newPosition);
        return true;
    }
    int read(void* destination, int bytes) override
    {
        int done = 0;
        // pread may deliver less than was asked, so the loop goes on until the request is filled
        // or the recorded length is reached.
        while (bytes > done && position < length)
        {
            const auto got = ::pread(fd, static_cast<char*>(destination) + done, static_cast<std::size_t>(bytes - done),
                                     static_cast<off_t>(position));
            // A signal interrupted the call before it read anything; the same range is asked for
            // again.
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before its recorded length, a negative value an error;
            // either way the caller sees a short count.
            if (got <= 0)
                break;
            done += static_cast<int>(got);
            position += got;
        }
        return done;
    }

private:
    int fd;
    std::int64_t length;
    std::int64_t position = 0;
};
} // namespace

juce::String nonRegularFileKind(const juce::File& file)
{
    struct stat status
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &status) != 0)
        return {};
    return kindOfMode(status.st_mode);
}

std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, const juce::String& tag)
{
    const auto path = file.getFullPathName();
    struct stat status
    {
    };
    if (::stat(path.toRawUTF8(), &status) != 0)
    {
        refuse(tag, file, juce::String::fromUTF8(std::strerror(errno)));
        return nullptr;
    }
    if (const auto kind = kindOfMode(status.st_mode); kind.isNotEmpty())
    {
        refuse(tag, file, "not a regular file (" + kind + ")");
        return nullptr;
    }
    // Non-blocking, and checked again on the descriptor: the name may have been swapped for a FIFO in between.
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        refuse(tag, file, juce::String::fromUTF8(std::strerror(errno)));
        return nullptr;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(fd);
        refuse(tag, file, "not a regular file (" + kindOfMode(status.st_mode) + ")");
        return nullptr;
    }
    // The size comes from fstat, so it belongs to the file that was opened, even if the name
    // changed hands after the first check.
    return std::make_unique<DescriptorInputStream>(fd, static_cast<std::int64_t>(status.st_size));
}

std::optional<juce::MemoryBlock> readRegularFile(const juce::File& file, std::int64_t maxBytes, const juce::String& tag)
{
    auto stream = openRegularFile(file, tag);
    if (stream == nullptr)
        return std::nullopt;
    const auto length = stream->getTotalLength();
    // Tested before the allocation, so an oversized file costs no memory; a file of exactly
    // maxBytes passes.
    if (length < 0 || length > maxBytes)
        return std::nullopt;
    juce::MemoryBlock bytes(static_cast<std::size_t>(length));
    // read() counts in int, so a large file is fetched in pieces: 2.5 GiB takes three reads of 1,
    // 1 and 0.5 GiB.
    constexpr std::int64_t kChunkBytes = std::int64_t{1} << 30;
    for (std::int64_t done = 0; done < length;)
    {
        const auto wanted = static_cast<int>(std::min<std::int64_t>(kChunkBytes, length - done));
        // A short read drops the whole block, so a caller never gets a partly filled one.
        if (stream->read(static_cast<char*>(bytes.getData()) + done, wanted) != wanted)
            return std::nullopt;
        done += wanted;
    }
    return bytes;
}
