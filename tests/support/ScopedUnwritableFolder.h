#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kovo::test
{
// Makes a folder unwritable for the scope: its mode becomes r-x for everyone, and a process running as root, which
// the mode does not stop, takes the identity of "nobody" until the scope ends. available() is false when neither
// could be done; the test should then skip.
class ScopedUnwritableFolder
{
public:
    explicit ScopedUnwritableFolder(std::string folderPath) : path(std::move(folderPath))
    {
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0)
            return;
        previousMode = info.st_mode & 07777;
        if (::chmod(path.c_str(), 0555) != 0)
            return;
        modeChanged = true;
        if (::geteuid() == 0)
            droppedRoot = ::seteuid(kNobody) == 0;
        usable = ::geteuid() != 0;
    }
    ~ScopedUnwritableFolder()
    {
        if (droppedRoot)
            (void)::seteuid(0);
        if (modeChanged)
            ::chmod(path.c_str(), previousMode);
    }
    ScopedUnwritableFolder(const ScopedUnwritableFolder&) = delete;
    ScopedUnwritableFolder& operator=(const ScopedUnwritableFolder&) = delete;

    bool available() const { return usable; }

private:
    static constexpr uid_t kNobody = 65534;
    std::string path;
    mode_t previousMode = 0755;
    bool modeChanged = false;
    bool droppedRoot = false;
    bool usable = false;
};
} // namespace kovo::test
