/*
 * Makes, stores, checks and recognises the access token. At start-up keepAccessToken takes the
 * stored token if the file passes its checks, and otherwise makes a new one and tries to store it;
 * a failed write is reported in the result instead of thrown. For a request, carriesAccessToken
 * cuts the query into parameters and compares the value it finds with the token. The same
 * character and length rule guards the reading of the file and keeps the token free of characters
 * that would split a query.
 */
#include "AccessToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zuli
{
namespace
{
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMinTokenLength = 16;
constexpr std::size_t kMaxTokenLength = 256;
constexpr std::string_view kParameter = "token=";

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks for
// the rest until count is reached. Any other error returns false, and makeAccessToken then tries
// the device.
bool fillFromGetrandom(unsigned char* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count)
    {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// For kernels without getrandom.
bool fillFromDevice(unsigned char* bytes, std::size_t count)
{
    std::ifstream device("/dev/urandom", std::ios::binary);
    return device.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count)).good();
}

// Spelled out as ASCII ranges so the locale has no say. '&' and '#' must stay excluded, because
// carriesAccessToken cuts the address at them.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The token of a kept file that only this user can read; empty when there is none to take.
std::string readKeptToken(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when path itself is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    struct stat info = {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below. Mode 0600 passes; 0644 leaves 0044 after the mask and is refused.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
    {
        // A token of 256 characters and its line feed need 257 bytes. The one byte more exposes a
        // longer file: 258 bytes read leave at least 257 after the line feed is dropped, which the
        // length check refuses.
        char buffer[kMaxTokenLength + 2];
        ssize_t got = 0;
        do
            got = ::read(fd, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            text.assign(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return isUsableAccessToken(text) ? text : std::string();
}

// Writes token into a new file of mode 0600 beside path and renames it into place; answers what failed, if anything.
std::string writeKeptToken(const std::string& path, const std::string& token)
{
    // The temporary name lies in the same directory, so rename stays within one file system and
    // replaces the old file in one step. A leftover from an interrupted run is unlinked first,
    // since O_EXCL refuses an existing name.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0)
        return systemError("cannot create the file");
    // The process's umask may only take bits away, but a file system may give some: set the mode outright.
    std::string problem;
    const std::string text = token + "\n";
    // The mode is set before the token is written, and fsync comes before the rename so that path
    // doesn't come to name a file whose contents haven't reached the disk.
    if (::fchmod(fd, kOwnerOnly) != 0)
        problem = systemError("cannot make the file private");
    else if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        problem = systemError("cannot write the file");
    else if (::fsync(fd) != 0)
        problem = systemError("cannot write the file");
    // close stands first in the condition so that it runs after an earlier failure too; the first
    // problem is the one kept.
    if (::close(fd) != 0 && problem.empty())
        problem = systemError("cannot write the file");
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        problem = systemError("cannot put the file in place");
    // On failure path still names whatever it named before, and only the temporary file is
    // removed.
    if (!problem.empty())
        ::unlink(temporary.c_str());
    return problem;
}

bool equalInConstantTime(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Differing bits pile up here without an early exit, so the position of the first mismatch
    // doesn't change the number of steps.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
} // namespace

std::string makeAccessToken()
{
    std::array<unsigned char, kTokenBytes> bytes{};
    if (!fillFromGetrandom(bytes.data(), bytes.size()) && !fillFromDevice(bytes.data(), bytes.size()))
        throw std::runtime_error("no random bytes for the access token");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenBytes * 2);
    for (const unsigned char byte : bytes)
    {
        // The high half comes first: the byte 0xa7 becomes "a7", and 32 bytes become 64 digits,
        // within the 16 to 256 that isUsableAccessToken accepts.
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0x0f]);
    }
    return token;
}

KeptAccessToken keepAccessToken(const std::string& path)
{
    KeptAccessToken kept;
    kept.token = readKeptToken(path);
    if (!kept.token.empty())
        return kept;
    kept.token = makeAccessToken();
    kept.madeAnew = true;
    kept.problem = writeKeptToken(path, kept.token);
    return kept;
}

bool isUsableAccessToken(std::string_view token)
{
    if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength)
        return false;
    for (const char c : token)
        if (!isUnreserved(c))
            return false;
    return true;
}

std::string webEditorAddress(std::string_view host, std::uint16_t port, std::string_view token)
{
    // The token goes in unescaped, which relies on it having passed isUsableAccessToken or come
    // from makeAccessToken.
    return "http://" + std::string(host) + ":" + std::to_string(port) + "/?" + std::string(kParameter) +
           std::string(token);
}

bool carriesAccessToken(std::string_view resource, std::string_view token)
{
    // Without this test an empty token would match a request that ends in "token=".
    if (token.empty())
        return false;
    resource = resource.substr(0, resource.find('#'));
    const auto question = resource.find('?');
    if (question == std::string_view::npos)
        return false;
    std::string_view query = resource.substr(question + 1);
    while (!query.empty())
    {
        const auto ampersand = query.find('&');
        const std::string_view parameter = query.substr(0, ampersand);
        // The name must start the parameter, so "xtoken=" is passed over. In
        // "/?a=1&token=X&token=Y" the first round skips "a=1", and the second compares X and
        // returns; Y is not looked at.
        if (parameter.substr(0, kParameter.size()) == kParameter)
            return equalInConstantTime(parameter.substr(kParameter.size()), token);
        if (ampersand == std::string_view::npos)
            break;
        query = query.substr(ampersand + 1);
    }
    return false;
}
} // namespace zuli
