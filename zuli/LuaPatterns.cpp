/*
 * Replaces the string library's find, match, gmatch and gsub with versions that a long search
 * cannot make uninterruptible. Each entry function reads its strings, calls prepare once and then
 * restart before every attempt at a new start position. An attempt runs through match and
 * matchRest, which call each other through the repetition and capture helpers and backtrack by
 * returning null. Captures collect in the Matcher and are pushed as Lua values after success. A
 * work counter, shared by the steps of one search, decides when pending interruptions are looked
 * at.
 */
#include "LuaPatterns.h"

#include "ScriptHooks.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

// Lua raises errors with a long jump, so nothing in this file keeps an object with a destructor on the stack.
namespace zuli
{
namespace
{
constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Lua's own limits: captures per pattern and nested matcher calls for one match.
constexpr int kMaxCaptures = 32;
constexpr int kMaxMatchDepth = 200;
// Both markers are negative, so they cannot be mistaken for the length of a captured text, which
// is 0 or more.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;
// Matcher steps (or bytes compared by a plain search) between two looks at the interrupt requests.
constexpr std::size_t kWorkBetweenChecks = std::size_t{1} << 14;

int byteAt(const char* p)
{
    return static_cast<unsigned char>(*p);
}

// Counts work across calls and looks for interruptions once 16384 units have gathered, so the cost
// of the check is spread thin.
struct WorkMeter
{
    lua_State* L;
    std::size_t work;

    void add(std::size_t amount)
    {
        work += amount;
        if (work >= kWorkBetweenChecks)
        {
            // Cleared first because a raised error does not come back here, and a gmatch
            // iterator's meter lives on after the call.
            work = 0;
            raisePendingInterruption(L);
        }
    }
};

struct Capture
{
    const char* start;
    std::ptrdiff_t length;
};

// The state of one search. Its pointers lead into Lua strings, so those strings must stay on the
// stack or in upvalues while it is used. Lua ends a string with a zero byte, which is why reading
// one byte at subjectEnd or patternEnd is allowed.
struct Matcher
{
    WorkMeter meter;
    const char* subjectBegin;
    const char* subjectEnd;
    const char* patternEnd;
    // Nested match calls still permitted; match lowers it on entry and raises it again on return.
    int depthLeft;
    // Captures opened so far, finished or not; entries of captures at or above this index hold
    // stale or unset data.
    int level;
    Capture captures[kMaxCaptures];
};

// Sets what stays the same across start positions. The caller strips a leading '^' first if it
// treats that as an anchor. level and depthLeft stay unset until restart.
void prepare(Matcher& m, lua_State* L, const char* subject, std::size_t subjectLength, const char* pattern,
             std::size_t patternLength)
{
    m.meter = WorkMeter{L, 0};
    m.subjectBegin = subject;
    m.subjectEnd = subject + subjectLength;
    m.patternEnd = pattern + patternLength;
}

// Also needed before the first attempt, and after an error that jumped out of match without
// restoring the depth.
void restart(Matcher& m)
{
    m.level = 0;
    m.depthLeft = kMaxMatchDepth;
}

lua_State* luaOf(Matcher& m)
{
    return m.meter.L;
}

// Lua's start position rule: negative counts from the end, 0 and anything before the start mean 1.
std::size_t startPosition(lua_Integer position, std::size_t length)
{
    if (position > 0)
        return static_cast<std::size_t>(position);
    if (position == 0)
        return 1;
    // Compares with the negated length rather than negating position, which would overflow for the
    // smallest integer. With length 5, position -7 gives 1.
    if (position < -static_cast<lua_Integer>(length))
        return 1;
    // The cast wraps the negative value and the unsigned sum wraps back: length 5 and position -2
    // give 4.
    return length + static_cast<std::size_t>(position) + 1;
}

bool hasSpecials(const char* pattern, std::size_t length)
{
    // strchr also finds the terminator of kSpecials, so without the zero test a zero byte in the
    // pattern would count as special.
    for (std::size_t i = 0; i < length; ++i)
        if (pattern[i] != '\0' && std::strchr(kSpecials, pattern[i]) != nullptr)
            return true;
    return false;
}

// %a, %d and the rest; an upper-case letter is the complement; any other byte stands for itself.
bool matchesClass(int c, int letter)
{
    bool result = false;
    switch (std::tolower(letter))
    {
    case 'a':
        result = std::isalpha(c) != 0;
        break;
    case 'c':
        result = std::iscntrl(c) != 0;
        break;
    case 'd':
        result = std::isdigit(c) != 0;
        break;
    case 'g':
        result = std::isgraph(c) != 0;
        break;
    case 'l':
        result = std::islower(c) != 0;
        break;
    case 'p':
        result = std::ispunct(c) != 0;
        break;
    case 's':
        result = std::isspace(c) != 0;
        break;
    case 'u':
        result = std::isupper(c) != 0;
        break;
    case 'w':
        result = std::isalnum(c) != 0;
        break;
    case 'x':
        result = std::isxdigit(c) != 0;
        break;
    case 'z':
        result = c == 0;
        break; // kept by Lua for old scripts
    default:
        // Returns at once so that the complement below is not applied: %. matches a dot and
        // nothing else.
        return letter == c;
    }
    return std::isupper(letter) != 0 ? !result : result;
}

// A set: p at its '[', last at its closing ']'.
bool matchesSet(int c, const char* p, const char* last)
{
    bool wanted = true;
    // Stepping onto '^' makes the loop's first increment land on the first member, and the two
    // answers swap.
    if (*(p + 1) == '^')
    {
        wanted = false;
        ++p;
    }
    while (++p < last)
    {
        if (*p == kEscape)
        {
            ++p;
            if (matchesClass(c, byteAt(p)))
                return wanted;
        }
        else if (*(p + 1) == '-' && p + 2 < last)
        {
            // A range takes in both ends: for a-f, p moves to 'f' and p - 2 is 'a'. The test p + 2
            // < last leaves a '-' just before the closing bracket as a plain member, as in [a-].
            p += 2;
            if (byteAt(p - 2) <= c && c <= byteAt(p))
                return wanted;
        }
        else if (byteAt(p) == c)
        {
            return wanted;
        }
    }
    return !wanted;
}

// The end of the single-character class that starts at p.
const char* classEnd(Matcher& m, const char* p)
{
    // Returns the position one past the class, where a repetition mark may stand; for a set, the
    // byte before it is the closing ']'. Malformed patterns raise an error here, before matchesOne
    // reads the class.
    switch (*p++)
    {
    case kEscape:
        if (p == m.patternEnd)
            luaL_error(luaOf(m), "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            ++p;
        // The first member is consumed before ']' is looked for, so []] is a set that holds ']'.
        do
        {
            if (p == m.patternEnd)
                luaL_error(luaOf(m), "malformed pattern (missing ']')");
            // Skips the byte after '%' so that an escaped ']' does not close the set.
            if (*(p++) == kEscape && p < m.patternEnd)
                ++p;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// Tests one subject byte and consumes nothing. At the end of the subject the answer is false,
// which also stops the repetition loops.
bool matchesOne(const Matcher& m, const char* s, const char* p, const char* classLast)
{
    if (s >= m.subjectEnd)
        return false;
    const int c = byteAt(s);
    switch (*p)
    {
    case '.':
        return true;
    case kEscape:
        return matchesClass(c, byteAt(p + 1));
    case '[':
        return matchesSet(c, p, classLast - 1);
    default:
        return byteAt(p) == c;
    }
}

// Declared ahead because the helpers below match the rest of the pattern through it.
const char* match(Matcher& m, const char* s, const char* p);

// %bxy: a run from x to its balancing y.
const char* matchBalanced(Matcher& m, const char* s, const char* p)
{
    // p stands at x, and both x and y must lie inside the pattern.
    if (p >= m.patternEnd - 1)
        luaL_error(luaOf(m), "malformed pattern (missing arguments to '%%b')");
    if (*s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < m.subjectEnd)
    {
        m.meter.add(1);
        // The closing byte is tested first, so with equal delimiters the next occurrence ends the
        // run. For %b() on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the match ends at 'd'.
        if (*s == close)
        {
            if (--depth == 0)
                return s + 1;
        }
        else if (*s == open)
        {
            ++depth;
        }
    }
    return nullptr;
}

// Takes the longest run first, then gives back one byte at a time until the rest of the pattern
// fits. For a*ab on "aaab" the run is 3; the rest fails there and succeeds after a run of 2.
const char* expandGreedily(Matcher& m, const char* s, const char* p, const char* classLast)
{
    std::ptrdiff_t count = 0;
    while (matchesOne(m, s + count, p, classLast))
    {
        ++count;
        m.meter.add(1);
    }
    // Count 0 is tried too, which is the empty repetition. classLast + 1 steps over the repetition
    // mark.
    for (; count >= 0; --count)
        if (const char* end = match(m, s + count, classLast + 1))
            return end;
    return nullptr;
}

// Tries the rest of the pattern before taking another byte, so the shortest run wins: <.-> on
// "<a><b>" stops at the first '>'.
const char* expandLazily(Matcher& m, const char* s, const char* p, const char* classLast)
{
    for (;;)
    {
        if (const char* end = match(m, s, classLast + 1))
            return end;
        if (!matchesOne(m, s, p, classLast))
            return nullptr;
        ++s;
    }
}

// Opens a capture at s and matches the rest with it in place. kind goes into the length field as a
// marker; a position capture keeps it, while a text capture has it replaced by endCapture.
const char* startCapture(Matcher& m, const char* s, const char* p, std::ptrdiff_t kind)
{
    if (m.level >= kMaxCaptures)
        luaL_error(luaOf(m), "too many captures");
    m.captures[m.level] = Capture{s, kind};
    ++m.level;
    const char* end = match(m, s, p);
    // Undone on failure so that the caller's next alternative sees the captures as they were.
    if (end == nullptr)
        --m.level;
    return end;
}

int captureToClose(Matcher& m)
{
    // Searches from the newest capture down, so ')' closes the innermost open one. Position
    // captures carry a different marker and are passed over.
    for (int level = m.level - 1; level >= 0; --level)
        if (m.captures[level].length == kCaptureUnfinished)
            return level;
    return luaL_error(luaOf(m), "invalid pattern capture");
}

const char* endCapture(Matcher& m, const char* s, const char* p)
{
    const int level = captureToClose(m);
    m.captures[level].length = s - m.captures[level].start;
    const char* end = match(m, s, p);
    // Reopened so that a different split can close it again. With (a*)ab on "aaab", the capture is
    // first closed at length 3, reopened, then closed at length 2.
    if (end == nullptr)
        m.captures[level].length = kCaptureUnfinished;
    return end;
}

int closedCapture(Matcher& m, int digit)
{
    const int index = digit - '1';
    // %0 gives index -1 and is refused. An unfinished capture is refused as well, since its length
    // is still a marker.
    if (index < 0 || index >= m.level || m.captures[index].length == kCaptureUnfinished)
        return luaL_error(luaOf(m), "invalid capture index %%%d", index + 1);
    return index;
}

// %1 to %9: the text of an earlier capture again.
const char* matchCaptureAgain(Matcher& m, const char* s, int digit)
{
    const Capture& capture = m.captures[closedCapture(m, digit)];
    // For a position capture the marker turns into a huge size, so the length test below fails and
    // the item does not match.
    const auto length = static_cast<std::size_t>(capture.length);
    if (static_cast<std::size_t>(m.subjectEnd - s) >= length && std::memcmp(capture.start, s, length) == 0)
        return s + length;
    return nullptr;
}

// Matches the rest of the pattern from p at s; answers the end of the match or null. Items in tail position loop
// here instead of recursing, as Lua's matcher does, so the depth limit counts the same calls.
const char* matchRest(Matcher& m, const char* s, const char* p)
{
    while (p != m.patternEnd)
    {
        // Charged once per pattern item, so backtracking that consumes no subject bytes still
        // reaches the interruption check.
        m.meter.add(1);
        switch (*p)
        {
        case '(':
            // An empty pair "()" records a position, and p skips both brackets.
            return *(p + 1) == ')' ? startCapture(m, s, p + 2, kCapturePosition)
                                   : startCapture(m, s, p + 1, kCaptureUnfinished);
        case ')':
            return endCapture(m, s, p + 1);
        case '$':
            if (p + 1 == m.patternEnd)
                return s == m.subjectEnd ? s : nullptr;
            break; // a '$' elsewhere is an ordinary character
        case kEscape:
            switch (*(p + 1))
            {
            case 'b':
                s = matchBalanced(m, s, p + 2);
                if (s == nullptr)
                    return nullptr;
                // Steps over the four bytes of %bxy.
                p += 4;
                continue;
            case 'f':
            {
                p += 2;
                if (*p != '[')
                    luaL_error(luaOf(m), "missing '[' after '%%f' in pattern");
                const char* next = classEnd(m, p);
                // The start of the subject counts as preceded by a zero byte, and at its end *s
                // reads the terminating one. A frontier can thus match at either edge.
                const char previous = s == m.subjectBegin ? '\0' : *(s - 1);
                // Matches without consuming: the previous byte must be outside the set and the
                // current one inside. %f[%w] on " cat" holds at 'c', where a space comes before a
                // letter.
                if (!matchesSet(byteAt(&previous), p, next - 1) && matchesSet(byteAt(s), p, next - 1))
                {
                    p = next;
                    continue;
                }
                return nullptr;
            }
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                s = matchCaptureAgain(m, s, byteAt(p + 1));
                if (s == nullptr)
                    return nullptr;
                p += 2;
                continue;
            default:
                break; // an escaped class such as %a
            }
            break;
        default:
            break;
        }

        // A single-character class with an optional repetition after it.
        const char* classLast = classEnd(m, p);
        if (!matchesOne(m, s, p, classLast))
        {
            // The class does not match here, but these three marks accept zero occurrences, so
            // matching goes on after the mark. '+' needs at least one and fails.
            if (*classLast == '*' || *classLast == '?' || *classLast == '-')
            {
                p = classLast + 1;
                continue;
            }
            return nullptr;
        }
        switch (*classLast)
        {
        case '?':
            // Tries with the byte taken first; if the rest then fails, the loop continues without
            // it.
            if (const char* end = match(m, s + 1, classLast + 1))
                return end;
            p = classLast + 1;
            continue;
        case '+':
            // The first occurrence is already checked, so the run starts at s + 1 and may be
            // empty.
            return expandGreedily(m, s + 1, p, classLast);
        case '*':
            return expandGreedily(m, s, p, classLast);
        case '-':
            return expandLazily(m, s, p, classLast);
        default:
            ++s;
            p = classLast;
            continue;
        }
    }
    return s;
}

const char* match(Matcher& m, const char* s, const char* p)
{
    // The 201st nested call raises an error instead of using up the C stack.
    if (m.depthLeft-- == 0)
        luaL_error(luaOf(m), "pattern too complex");
    const char* end = matchRest(m, s, p);
    ++m.depthLeft;
    return end;
}

// Capture i as text, or its position already pushed; i = 0 without captures is the whole match [s, e).
std::ptrdiff_t captureText(Matcher& m, int i, const char* s, const char* e, const char** text)
{
    // Without captures, index 0 stands for the whole match, so %1 in a replacement works as %0
    // does. Higher indexes are errors.
    if (i >= m.level)
    {
        if (i != 0)
            luaL_error(luaOf(m), "invalid capture index %%%d", i + 1);
        *text = s;
        return e - s;
    }
    const Capture& capture = m.captures[i];
    *text = capture.start;
    // A pattern such as "(a" can reach its end with the capture still open, so this is found when
    // the capture is read.
    if (capture.length == kCaptureUnfinished)
        luaL_error(luaOf(m), "unfinished capture");
    else if (capture.length == kCapturePosition)
        lua_pushinteger(luaOf(m), (capture.start - m.subjectBegin) + 1);
    return capture.length;
}

// Pushes exactly one value: captureText has already pushed the number for a position capture.
void pushCapture(Matcher& m, int i, const char* s, const char* e)
{
    const char* text = nullptr;
    const std::ptrdiff_t length = captureText(m, i, s, e, &text);
    if (length != kCapturePosition)
        lua_pushlstring(luaOf(m), text, static_cast<std::size_t>(length));
}

int pushCaptures(Matcher& m, const char* s, const char* e)
{
    // A null s comes from find, which returns the bounds itself and wants explicit captures alone;
    // otherwise a pattern without captures yields the whole match.
    const int count = (m.level == 0 && s != nullptr) ? 1 : m.level;
    // Up to 32 captures can exceed the 20 free slots Lua guarantees a C function.
    luaL_checkstack(luaOf(m), count, "too many captures");
    for (int i = 0; i < count; ++i)
        pushCapture(m, i, s, e);
    return count;
}

// memmem with looks at the interrupt requests; an empty needle is found at once.
const char* findPlain(WorkMeter& meter, const char* haystack, std::size_t haystackLength, const char* needle,
                      std::size_t needleLength)
{
    if (needleLength == 0)
        return haystack;
    if (needleLength > haystackLength)
        return nullptr;
    const std::size_t rest = needleLength - 1;
    // The number of places where the needle can start: 10 bytes and a needle of 3 leave 8. memchr
    // is limited to these, so the memcmp below stays within the haystack.
    std::size_t left = haystackLength - rest;
    while (left > 0)
    {
        const auto* candidate = static_cast<const char*>(std::memchr(haystack, *needle, left));
        if (candidate == nullptr)
            return nullptr;
        // Charges the bytes skipped and the coming comparison together, so a needle whose first
        // byte is frequent is paid for too.
        meter.add(static_cast<std::size_t>(candidate - haystack) + needleLength);
        if (std::memcmp(candidate + 1, needle + 1, rest) == 0)
            return candidate;
        left -= static_cast<std::size_t>(candidate + 1 - haystack);
        haystack = candidate + 1;
    }
    return nullptr;
}

int findOrMatch(lua_State* L, bool find)
{
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    // startPosition gives at least 1, so the zero-based value does not wrap.
    const std::size_t start = startPosition(luaL_optinteger(L, 3, 1), subjectLength) - 1;
    // A start equal to the length is let through, because an empty match can lie at the very end.
    if (start > subjectLength)
    {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !hasSpecials(pattern, patternLength)))
    {
        WorkMeter meter{L, 0};
        if (const char* at = findPlain(meter, subject + start, subjectLength - start, pattern, patternLength))
        {
            lua_pushinteger(L, (at - subject) + 1);
            // One-based and inclusive, so it equals the zero-based end: "ll" in "hello" is at
            // offset 2 and gives 3 and 4.
            lua_pushinteger(L, static_cast<lua_Integer>((at - subject) + patternLength));
            return 2;
        }
    }
    else
    {
        Matcher m;
        const char* from = subject + start;
        // The anchor is handled here and removed from the pattern; it limits the loop to one
        // attempt.
        const bool anchored = *pattern == '^';
        if (anchored)
        {
            ++pattern;
            --patternLength;
        }
        prepare(m, L, subject, subjectLength, pattern, patternLength);
        // The body runs before the test, so an empty subject gets one attempt, and an unanchored
        // search also tries the position at subjectEnd.
        do
        {
            restart(m);
            if (const char* end = match(m, from, pattern))
            {
                if (!find)
                    return pushCaptures(m, from, end);
                lua_pushinteger(L, (from - subject) + 1);
                lua_pushinteger(L, end - subject);
                return pushCaptures(m, nullptr, nullptr) + 2;
            }
        } while (from++ < m.subjectEnd && !anchored);
    }
    luaL_pushfail(L);
    return 1;
}

int find(lua_State* L)
{
    return findOrMatch(L, true);
}

int matchFunction(lua_State* L)
{
    return findOrMatch(L, false);
}

// The iterator's state, kept in a userdata beside the subject and pattern strings (upvalues 1 and 2).
struct GmatchState
{
    Matcher m;
    // Where the next call begins its search.
    const char* next;
    const char* pattern;
    // End of the previous match, null at first. A match that ends here is skipped, so a* on "ab"
    // yields "a" and then the empty text at the end, not another empty one right after "a".
    const char* lastMatch;
};

int gmatchStep(lua_State* L)
{
    auto* state = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    state->m.meter.L = L; // the iterator may be called from another coroutine
    for (const char* from = state->next; from <= state->m.subjectEnd; ++from)
    {
        restart(state->m);
        const char* end = match(state->m, from, state->pattern);
        if (end != nullptr && end != state->lastMatch)
        {
            state->next = state->lastMatch = end;
            return pushCaptures(state->m, from, end);
        }
    }
    // No results means nil to a generic for loop, which ends it.
    return 0;
}

int gmatch(lua_State* L)
{
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    std::size_t start = startPosition(luaL_optinteger(L, 3, 1), subjectLength) - 1;
    // Drops extra arguments so that the userdata lands at index 3. The closure then takes subject,
    // pattern and state as upvalues 1 to 3, which keeps the strings behind the state's pointers
    // alive.
    lua_settop(L, 2);
    auto* state = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState), 0));
    // Puts next one past subjectEnd, so the iterator ends on its first call without trying even an
    // empty match.
    if (start > subjectLength)
        start = subjectLength + 1;
    prepare(state->m, L, subject, subjectLength, pattern, patternLength);
    state->next = subject + start;
    // A leading '^' is not stripped here, so the matcher treats it as an ordinary character.
    state->pattern = pattern;
    state->lastMatch = nullptr;
    lua_pushcclosure(L, gmatchStep, 3);
    return 1;
}

// A replacement string with %0 to %9 and %%.
void appendReplacementText(Matcher& m, luaL_Buffer& buffer, const char* s, const char* e)
{
    lua_State* L = luaOf(m);
    std::size_t length = 0;
    // A number is converted to a string in place at argument 3, where it stays referenced while
    // text points into it.
    const char* text = lua_tolstring(L, 3, &length);
    const char* escape = nullptr;
    while ((escape = static_cast<const char*>(std::memchr(text, kEscape, length))) != nullptr)
    {
        luaL_addlstring(&buffer, text, static_cast<std::size_t>(escape - text));
        ++escape;
        // A '%' at the very end reads the terminating zero here and ends in the error below.
        if (*escape == kEscape)
        {
            luaL_addchar(&buffer, *escape);
        }
        else if (*escape == '0')
        {
            luaL_addlstring(&buffer, s, static_cast<std::size_t>(e - s));
        }
        else if (std::isdigit(byteAt(escape)) != 0)
        {
            const char* capture = nullptr;
            const std::ptrdiff_t captureLength = captureText(m, *escape - '1', s, e, &capture);
            // captureText has left the position on top of the stack, where luaL_addvalue takes it
            // from and pops it.
            if (captureLength == kCapturePosition)
                luaL_addvalue(&buffer);
            else
                luaL_addlstring(&buffer, capture, static_cast<std::size_t>(captureLength));
        }
        else
        {
            luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
        }
        // Counts from text through the byte after '%'. For "a%1b", 3 of the 4 bytes are used and
        // "b" remains.
        length -= static_cast<std::size_t>(escape + 1 - text);
        text = escape + 1;
    }
    luaL_addlstring(&buffer, text, length);
}

// Appends the replacement of the match [s, e); answers whether anything was changed.
bool appendReplacement(Matcher& m, luaL_Buffer& buffer, const char* s, const char* e, int replacementType)
{
    lua_State* L = luaOf(m);
    if (replacementType == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 3);
        const int count = pushCaptures(m, s, e);
        lua_call(L, count, 1);
    }
    else if (replacementType == LUA_TTABLE)
    {
        // The key is the first capture, or the whole match when there are none.
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    }
    else
    {
        appendReplacementText(m, buffer, s, e);
        return true;
    }
    // nil or false keeps the matched text. The value is popped before the buffer is touched,
    // because buffer calls expect the stack as they left it.
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        luaL_addlstring(&buffer, s, static_cast<std::size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(&buffer);
    return true;
}

int gsub(lua_State* L)
{
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    const char* lastMatch = nullptr;
    const int replacementType = lua_type(L, 3);
    // By default one more than the length, enough for an empty match at each byte and at the end:
    // 4 for "abc".
    const lua_Integer maxReplacements = luaL_optinteger(L, 4, static_cast<lua_Integer>(subjectLength) + 1);
    const bool anchored = *pattern == '^';
    lua_Integer replacements = 0;
    bool changed = false;
    luaL_argexpected(L,
                     replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                         replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                     3, "string/function/table");
    Matcher m;
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    if (anchored)
    {
        ++pattern;
        --patternLength;
    }
    prepare(m, L, subject, subjectLength, pattern, patternLength);
    while (replacements < maxReplacements)
    {
        restart(m);
        const char* end = match(m, subject, pattern);
        // The same rule as in gmatch: a match ending where the last one ended is not taken. After
        // an empty match this forces the next branch to copy a byte, so the loop advances;
        // replacing "" by "-" in "abc" gives "-a-b-c-".
        if (end != nullptr && end != lastMatch)
        {
            ++replacements;
            changed = appendReplacement(m, buffer, subject, end, replacementType) || changed;
            subject = lastMatch = end;
        }
        else if (subject < m.subjectEnd)
        {
            luaL_addchar(&buffer, *subject++);
        }
        else
        {
            break;
        }
        if (anchored)
            break;
    }
    // With nothing changed the original string is returned and the buffer is left unused. The
    // count below still includes matches whose replacement was nil or false.
    if (!changed)
    {
        lua_pushvalue(L, 1);
    }
    else
    {
        luaL_addlstring(&buffer, subject, static_cast<std::size_t>(m.subjectEnd - subject));
        luaL_pushresult(&buffer);
    }
    lua_pushinteger(L, replacements);
    return 2;
}
} // namespace

// Must run after the string library is loaded; if its table is not found, nothing is installed.
// The stack is left as it was.
void installInterruptiblePatterns(lua_State* L)
{
    const int top = lua_gettop(L);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, "string") == LUA_TTABLE)
    {
        const luaL_Reg functions[] = {
            {"find", find}, {"match", matchFunction}, {"gmatch", gmatch}, {"gsub", gsub}, {nullptr, nullptr}};
        // Overwrites the fields in the existing table, so method calls such as s:find(...), which
        // look functions up in it, get these versions too.
        luaL_setfuncs(L, functions, 0);
    }
    lua_settop(L, top);
}
} // namespace zuli
