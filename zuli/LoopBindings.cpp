/*
 * Provides the functions of the script's global table k. A call checks its arguments, reads option
 * tables into the host's records, runs the host operation inside guardedHostCall and pushes the
 * answer. Option values are read and judged before the host is asked to create or change anything,
 * so one bad value refuses the whole call. Wrong option tables and host failures return through
 * pushFailure, while the luaL_check functions raise a Lua error for a bad plain argument.
 */
#include "LuaBindingSupport.h"

#include <cstdio>

namespace zuli::bindings
{
namespace
{
constexpr const char* kCreateNotTable = "k.create expects table options";
constexpr const char* kCreateNotNumeric = "k.create options must be numeric";
constexpr const char* kLoopNotNumeric = "loop property values must be numeric";
constexpr const char* kEngineNotNumeric = "engine property values must be numeric";
constexpr const char* kBeatsNotNumeric = "beats must be numeric";
constexpr const char* kSetShape = "k.set expects k.set(props) or k.set(loop_id, props)";
constexpr const char* kGetShape = "k.get expects no args or loop_id";
// Without a length a new loop gets ten seconds.
constexpr double kDefaultLoopSeconds = 10.0;

// The error texts of the five active keys, in LFO field order.
constexpr const char* kActiveErrors[kLoopLfoFieldCount] = {
    "pan_lfo_active must be boolean",   "db_lfo_active must be boolean",   "length_lfo_active must be boolean",
    "start_lfo_active must be boolean", "rate_lfo_active must be boolean",
};
// Loops that stop below this index cover the four LFOs without aliases; the rate LFO is then
// handled on its own.
constexpr std::size_t kRateLfo = kLoopLfoFieldCount - 1;

// The rate LFO also answers to short aliases; the full key wins when both are present.
constexpr const char* kRateAliasPeriod = "lfo_period";
constexpr const char* kRateAliasMin = "lfo_min";
constexpr const char* kRateAliasMax = "lfo_max";
constexpr const char* kRateAliasActive = "lfo_active";

// One option key as read from a table: present when not nil; numeric when Lua converts it to a number.
struct NumberRead
{
    // The defaults describe an absent key: not present, yet numeric, so a caller that tests only
    // numeric accepts a missing option.
    bool present = false;
    bool numeric = true;
    double value = 0.0;
};

// Unlike numbers, booleans aren't converted: an active key set to 1 or "true" is present but not
// valid.
struct BoolRead
{
    bool present = false;
    bool valid = true;
    bool value = false;
};

// The buffer is returned by value, so text passed straight from lfoKey lives until the call using
// it ends. The longest keys built here, such as "length_lfo_period", take 17 characters and a zero
// byte.
struct KeyName
{
    char text[48];
};

KeyName lfoKey(const char* lfo, const char* suffix)
{
    KeyName key;
    std::snprintf(key.text, sizeof key.text, "%s_%s", lfo, suffix);
    return key;
}

// Leaves the stack as it found it. The lookup is lua_getfield, so a metatable on the option table
// can supply values.
NumberRead readNumber(lua_State* L, int table, const char* key)
{
    NumberRead read;
    lua_getfield(L, table, key);
    if (!lua_isnil(L, -1))
    {
        // lua_tonumberx gives 0 on failure, so only this flag tells a real 0 from text that isn't
        // a number. A string such as "0.5" converts and counts as numeric.
        int isNumber = 0;
        read.present = true;
        read.value = lua_tonumberx(L, -1, &isNumber);
        read.numeric = isNumber != 0;
    }
    lua_pop(L, 1);
    return read;
}

BoolRead readBool(lua_State* L, int table, const char* key)
{
    BoolRead read;
    lua_getfield(L, table, key);
    if (!lua_isnil(L, -1))
    {
        read.present = true;
        // lua_toboolean below accepts any value, so the type has to be recorded separately.
        read.valid = lua_isboolean(L, -1);
        read.value = lua_toboolean(L, -1) != 0;
    }
    lua_pop(L, 1);
    return read;
}

// Reads a number key into an optional field; false when it is present and not numeric.
bool readInto(lua_State* L, int table, const char* key, std::optional<double>& field)
{
    const NumberRead read = readNumber(L, table, key);
    if (!read.numeric)
        return false;
    // An absent key leaves the optional as it was, which is how a patch keeps "not given" apart
    // from 0.
    if (read.present)
        field = read.value;
    return true;
}

// A key and its alias are both read and judged; the first fills the field when present, else the alias.
bool readPair(lua_State* L, int table, const char* key, const char* alias, std::optional<double>& field)
{
    // A bad alias fails the call even when the full key is good: rate_lfo_min = 0.5 with lfo_min =
    // "x" is refused.
    const NumberRead first = readNumber(L, table, key);
    const NumberRead second = readNumber(L, table, alias);
    if (!first.numeric || !second.numeric)
        return false;
    if (first.present)
        field = first.value;
    else if (second.present)
        field = second.value;
    return true;
}

// Stops at the first bad key, possibly with earlier fields already filled; the callers then drop
// the patch.
bool readLfoNumbers(lua_State* L, int table, const char* lfo, LfoPatch& patch)
{
    return readInto(L, table, lfoKey(lfo, "period").text, patch.period) &&
           readInto(L, table, lfoKey(lfo, "min").text, patch.min) &&
           readInto(L, table, lfoKey(lfo, "max").text, patch.max);
}

bool readRateLfoNumbers(lua_State* L, int table, LfoPatch& patch)
{
    const char* lfo = kLoopLfoFields[kRateLfo].name;
    return readPair(L, table, lfoKey(lfo, "period").text, kRateAliasPeriod, patch.period) &&
           readPair(L, table, lfoKey(lfo, "min").text, kRateAliasMin, patch.min) &&
           readPair(L, table, lfoKey(lfo, "max").text, kRateAliasMax, patch.max);
}

// The five active keys in LFO order; answers the error text of the first that is not a boolean.
const char* readActiveKeys(lua_State* L, int table, LfoPatch* const (&patches)[kLoopLfoFieldCount])
{
    // The pointers in patches must follow the order of kLoopLfoFields, because one index picks the
    // name, the error text and the target.
    for (std::size_t i = 0; i < kLoopLfoFieldCount; ++i)
    {
        const BoolRead first = readBool(L, table, lfoKey(kLoopLfoFields[i].name, "active").text);
        BoolRead chosen = first;
        if (i == kRateLfo)
        {
            // The alias is checked even when the full key is present, and either one being wrong
            // gives the same error text.
            const BoolRead alias = readBool(L, table, kRateAliasActive);
            if (!alias.valid)
                return kActiveErrors[i];
            if (!first.present)
                chosen = alias;
        }
        if (!first.valid)
            return kActiveErrors[i];
        // An explicit false is stored as well, so a script can switch an LFO off.
        if (chosen.present)
            patches[i]->active = chosen.value;
    }
    return nullptr;
}

// Beats become seconds at the host's tempo.
HostResult<double> beatsToSeconds(LuaRuntime& runtime, double beats)
{
    // A host failure is passed on unchanged, so the script sees the host's own error text.
    HostResult<double> bpm = guardedHostCall([&] { return runtime.hostApi().getBpm(); });
    if (!bpm.ok)
        return bpm;
    // At 120 bpm, 8 beats become 8 * 60 / 120 = 4 seconds.
    return HostResult<double>::success(beats * 60.0 / bpm.value);
}

// Success is a single true. A notice in the result isn't passed on here; record deals with it
// before calling this.
int pushCommandResult(lua_State* L, const HostResult<>& result)
{
    if (!result.ok)
        return pushFailure(L, result.error);
    lua_pushboolean(L, 1);
    return 1;
}

int pushIdResult(lua_State* L, const HostResult<int>& result)
{
    if (!result.ok)
        return pushFailure(L, result.error);
    lua_pushinteger(L, result.value);
    return 1;
}

int create(lua_State* L)
{
    // k.create() is allowed and uses the defaults, but an explicit nil counts as an argument and
    // is refused.
    if (lua_gettop(L) >= 1 && !lua_istable(L, 1))
        return pushFailure(L, kCreateNotTable);
    LoopCreateOptions options;
    NumberRead beats;
    NumberRead seconds;
    NumberRead levels[kLoopLevelFieldCount];
    if (lua_istable(L, 1))
    {
        // The length and level keys are read first but judged last.
        beats = readNumber(L, 1, "beats");
        seconds = readNumber(L, 1, kLoopSecondsField.key);
        for (std::size_t i = 0; i < kLoopLevelFieldCount; ++i)
            levels[i] = readNumber(L, 1, kLoopLevelFields[i].key);

        // This patch is only a holder for the rate and LFO values, which remembers which of them
        // were given.
        LoopPropertyPatch lfos;
        LfoPatch* const patches[kLoopLfoFieldCount] = {&lfos.pan_lfo, &lfos.db_lfo, &lfos.length_lfo, &lfos.start_lfo,
                                                       &lfos.rate_lfo};
        if (!readInto(L, 1, kLoopRateField.key, lfos.rate))
            return pushFailure(L, kCreateNotNumeric);
        for (std::size_t i = 0; i < kRateLfo; ++i)
            if (!readLfoNumbers(L, 1, kLoopLfoFields[i].name, *patches[i]))
                return pushFailure(L, kCreateNotNumeric);
        if (!readRateLfoNumbers(L, 1, lfos.rate_lfo))
            return pushFailure(L, kCreateNotNumeric);
        // A wrong active key is reported ahead of a bad length or level: with pan_lfo_active = 1
        // and seconds = "x", the script gets the boolean message.
        if (const char* error = readActiveKeys(L, 1, patches))
            return pushFailure(L, error);
        if (!beats.numeric || !seconds.numeric)
            return pushFailure(L, kCreateNotNumeric);
        for (const NumberRead& level : levels)
            if (!level.numeric)
                return pushFailure(L, kCreateNotNumeric);

        // Only given levels are copied, so the others keep their creation defaults, such as 1 for
        // pre and rec.
        for (std::size_t i = 0; i < kLoopLevelFieldCount; ++i)
            if (levels[i].present)
                options.*kLoopLevelFields[i].option = levels[i].value;
        if (lfos.rate)
            options.rate = *lfos.rate;
        for (std::size_t i = 0; i < kLoopLfoFieldCount; ++i)
            applyLfoPatch(options.*kLoopLfoFields[i].option, *patches[i]);
    }

    LuaRuntime& runtime = runtimeOf(L);
    // Positive beats win over seconds: at 120 bpm, beats = 8 with seconds = 3 makes a 4 second
    // loop. Zero or negative beats are ignored and seconds gets its turn.
    if (beats.present && beats.value > 0.0)
    {
        const HostResult<double> converted = beatsToSeconds(runtime, beats.value);
        if (!converted.ok)
            return pushFailure(L, converted.error);
        options.seconds = converted.value;
    }
    else if (seconds.present && seconds.value > 0.0)
    {
        options.seconds = seconds.value;
    }
    // Written as a negation so that NaN falls back to the default length too.
    if (!(options.seconds > 0.0))
        options.seconds = kDefaultLoopSeconds;
    return pushIdResult(L, guardedHostCall([&] { return runtime.hostApi().createLoop(options); }));
}

// Only keys in the engine table are read and others are ignored. The tempo isn't among them; it is
// changed through k.bpm.
int setEngine(lua_State* L)
{
    EnginePropertyPatch patch;
    for (const auto& field : kEngineFields)
        if (!readInto(L, 1, field.key, patch.*field.patch))
            return pushFailure(L, kEngineNotNumeric);
    LuaRuntime& runtime = runtimeOf(L);
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().setEngineProperties(patch); }));
}

int setLoop(lua_State* L)
{
    // set has only checked that this is a number. lua_tointegerx gives 0 for one without an
    // integer value, such as 1.5, where luaL_checkinteger would raise an error.
    const int loopId = toLoopId(lua_tointegerx(L, 1, nullptr));
    LoopPropertyPatch patch;
    LfoPatch* const patches[kLoopLfoFieldCount] = {&patch.pan_lfo, &patch.db_lfo, &patch.length_lfo, &patch.start_lfo,
                                                   &patch.rate_lfo};
    // The value is passed to the host even when zero or negative; unlike create, no default length
    // steps in.
    if (!readInto(L, 2, kLoopSecondsField.key, patch.seconds))
        return pushFailure(L, kLoopNotNumeric);
    for (const auto& field : kLoopLevelFields)
        if (!readInto(L, 2, field.key, patch.*field.patch))
            return pushFailure(L, kLoopNotNumeric);
    for (std::size_t i = 0; i < kRateLfo; ++i)
        if (!readLfoNumbers(L, 2, kLoopLfoFields[i].name, *patches[i]))
            return pushFailure(L, kLoopNotNumeric);
    if (!readInto(L, 2, kLoopRateField.key, patch.rate) || !readRateLfoNumbers(L, 2, patch.rate_lfo))
        return pushFailure(L, kLoopNotNumeric);
    if (const char* error = readActiveKeys(L, 2, patches))
        return pushFailure(L, error);
    // Beats are read last and have their own message, so a bad value in another key is reported
    // first.
    const NumberRead beats = readNumber(L, 2, "beats");
    if (!beats.numeric)
        return pushFailure(L, kBeatsNotNumeric);

    LuaRuntime& runtime = runtimeOf(L);
    if (beats.present && beats.value > 0.0)
    {
        const HostResult<double> converted = beatsToSeconds(runtime, beats.value);
        if (!converted.ok)
            return pushFailure(L, converted.error);
        // This replaces a length given in seconds: at 120 bpm, beats = 8 with seconds = 3 sets 4.
        // The rest of the patch is unaffected.
        patch.seconds = converted.value;
    }
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().setLoopProperties(loopId, patch); }));
}

// The number and types of the arguments choose the target: one table means the engine, a number
// and a table mean a loop. The count must match exactly, so even a trailing nil is refused. A
// numeric string passes as a loop id.
int set(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 1 && lua_istable(L, 1))
        return setEngine(L);
    if (count == 2 && lua_isnumber(L, 1) && lua_istable(L, 2))
        return setLoop(L);
    return pushFailure(L, kSetShape);
}

// Expects the table on top of the stack. Once the value is pushed the table is at -2, and
// lua_setfield pops the value again.
void setNumberField(lua_State* L, const char* key, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void setBoolField(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

void setLfoFields(lua_State* L, const char* lfo, const LfoSettings& settings)
{
    setNumberField(L, lfoKey(lfo, "period").text, settings.period);
    setNumberField(L, lfoKey(lfo, "min").text, settings.min);
    setNumberField(L, lfoKey(lfo, "max").text, settings.max);
    setBoolField(L, lfoKey(lfo, "active").text, settings.active);
}

// The keys are the ones k.set reads, so a script can pass this table back to it; extra ones such
// as pos and loop_id are ignored there. The rate LFO appears under its full keys, not its aliases.
void pushLoopState(lua_State* L, const LoopState& state)
{
    // Room for 7 fixed fields, 10 levels, the rate and 5 LFOs of 4 keys each: 7 + 10 + 1 + 20 =
    // 38. It only reserves space, so a wrong count would cost time, not correctness.
    lua_createtable(L, 0, 38);
    lua_pushinteger(L, state.loop_id);
    lua_setfield(L, -2, "loop_id");
    setBoolField(L, "playing", state.playing);
    setBoolField(L, "recording", state.recording);
    setNumberField(L, "pos", state.pos);
    setNumberField(L, "pos_norm", state.pos_norm);
    setNumberField(L, kLoopSecondsField.key, state.seconds);
    setNumberField(L, "alloc_seconds", state.alloc_seconds);
    for (const auto& field : kLoopLevelFields)
        setNumberField(L, field.key, state.*field.state);
    for (std::size_t i = 0; i < kRateLfo; ++i)
        setLfoFields(L, kLoopLfoFields[i].name, state.*kLoopLfoFields[i].state);
    setNumberField(L, kLoopRateField.key, state.rate);
    setLfoFields(L, kLoopLfoFields[kRateLfo].name, state.rate_lfo);
}

void pushEngineState(lua_State* L, const EngineState& state)
{
    // The extra slot is for bpm, which isn't in the engine field table.
    lua_createtable(L, 0, static_cast<int>(kEngineFieldCount) + 1);
    setNumberField(L, "bpm", state.bpm);
    for (const auto& field : kEngineFields)
        setNumberField(L, field.key, state.*field.state);
}

// No argument returns the engine state and one number returns that loop's state. Both are new
// tables, so changing one in a script doesn't change the host.
int get(lua_State* L)
{
    const int count = lua_gettop(L);
    LuaRuntime& runtime = runtimeOf(L);
    if (count == 0)
    {
        const auto result = guardedHostCall([&] { return runtime.hostApi().getEngineState(); });
        if (!result.ok)
            return pushFailure(L, result.error);
        pushEngineState(L, result.value);
        return 1;
    }
    if (count == 1 && lua_isnumber(L, 1))
    {
        const int loopId = toLoopId(lua_tointegerx(L, 1, nullptr));
        const auto result = guardedHostCall([&] { return runtime.hostApi().getLoopState(loopId); });
        if (!result.ok)
            return pushFailure(L, result.error);
        pushLoopState(L, result.value);
        return 1;
    }
    return pushFailure(L, kGetShape);
}

// A missing or non-integer id raises a Lua error before the host is called, whereas an id the host
// doesn't know comes back as a failure result.
int duplicate(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    LuaRuntime& runtime = runtimeOf(L);
    return pushIdResult(L, guardedHostCall([&] { return runtime.hostApi().duplicateLoop(loopId); }));
}

// Scripts call this as k.delete; delete is a reserved word in C++, so the function needs another
// name.
int remove(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    LuaRuntime& runtime = runtimeOf(L);
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().deleteLoop(loopId); }));
}

int clear(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    LuaRuntime& runtime = runtimeOf(L);
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().clearLoop(loopId); }));
}

int list(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    const auto result = guardedHostCall([&] { return runtime.hostApi().listLoops(); });
    if (!result.ok)
        return pushFailure(L, result.error);
    // Without loops the script gets an empty table, not nil.
    lua_createtable(L, static_cast<int>(result.value.size()), 0);
    // Lua sequences start at 1, so ids 1 and 3 end up at indexes 1 and 2.
    lua_Integer index = 1;
    for (int id : result.value)
    {
        lua_pushinteger(L, id);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int record(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    // Lua truth applies: a missing argument or nil means off, but 0 means on. So k.record(1) stops
    // recording and k.record(1, 0) starts it.
    const bool on = lua_toboolean(L, 2) != 0;
    LuaRuntime& runtime = runtimeOf(L);
    const auto result = guardedHostCall([&] { return runtime.hostApi().setRecording(loopId, on); });
    // Failures and plain successes take the common path; only a success with a notice returns two
    // values.
    if (!result.ok || result.notice.empty())
        return pushCommandResult(L, result);
    // true and the notice, which the console shows too.
    runtime.emitConsole("stderr", result.notice);
    lua_pushboolean(L, 1);
    lua_pushlstring(L, result.notice.data(), result.notice.size());
    return 2;
}

int play(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    // As in record, leaving the argument out stops playback.
    const bool on = lua_toboolean(L, 2) != 0;
    LuaRuntime& runtime = runtimeOf(L);
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().setPlaying(loopId, on); }));
}

int jump(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    // The number is handed on as it is; wrapping or limiting it to the loop's length is up to the
    // host.
    const double seconds = luaL_checknumber(L, 2);
    LuaRuntime& runtime = runtimeOf(L);
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().jump(loopId, seconds); }));
}

int jumpNormalized(lua_State* L)
{
    const int loopId = toLoopId(luaL_checkinteger(L, 1));
    const double position = luaL_checknumber(L, 2);
    LuaRuntime& runtime = runtimeOf(L);
    return pushCommandResult(L, guardedHostCall([&] { return runtime.hostApi().jumpNormalized(loopId, position); }));
}

int bpm(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    // Only a call without arguments reads the tempo; k.bpm(nil) has one argument and raises an
    // error at the number check.
    if (lua_gettop(L) == 0)
    {
        const auto result = guardedHostCall([&] { return runtime.hostApi().getBpm(); });
        if (!result.ok)
            return pushFailure(L, result.error);
        lua_pushnumber(L, result.value);
        return 1;
    }
    const double requested = luaL_checknumber(L, 1);
    // The host decides first. If it refuses, the clock keeps its tempo; otherwise the clock and
    // the script both get the value the host answered, not the one requested.
    const auto result = guardedHostCall([&] { return runtime.hostApi().setBpm(requested); });
    if (!result.ok)
        return pushFailure(L, result.error);
    // The clock follows the host's tempo and keeps its beat phase.
    runtime.clockScheduler().setTempo(result.value);
    lua_pushnumber(L, result.value);
    return 1;
}

// These names are what scripts see on k. The null pair ends the list for luaL_setfuncs.
const luaL_Reg kLoopFunctions[] = {
    {"create", create},
    {"duplicate", duplicate},
    {"delete", remove},
    {"clear", clear},
    {"list", list},
    {"set", set},
    {"get", get},
    {"record", record},
    {"play", play},
    {"jump", jump},
    {"jumpn", jumpNormalized},
    {"bpm", bpm},
    {nullptr, nullptr},
};
} // namespace

void registerLoopTable(lua_State* L, LuaRuntime& runtime)
{
    lua_newtable(L);
    // The runtime's address becomes the one upvalue shared by the functions. Lua doesn't own it,
    // so the runtime must outlive every call made through k.
    lua_pushlightuserdata(L, &runtime);
    // Pops the upvalue and leaves the table on top, where lua_setglobal takes it.
    luaL_setfuncs(L, kLoopFunctions, 1);
    lua_setglobal(L, "k");
}
} // namespace zuli::bindings
