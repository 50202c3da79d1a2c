/*
 * Checks what a processor decides at startup from its wrapper type and from environment variables:
 * the control profile, the start of the script runtime, the startup preset, the microphone request
 * and the debug switches. The tests mostly walk through tables of cases, set up the environment
 * and the processor for each, and compare the answer or the captured log. Some answers are given
 * once per instance, and the debug switches are fixed once per process, so the order of calls
 * within a test matters.
 */
#include "StartupPolicy.h"

#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using kovo::test::LogCapture;
using kovo::test::makeProcessor;
using kovo::test::ScopedEnvironment;
using Wrapper = juce::AudioProcessor::WrapperType;

namespace
{
const char* const kRuntimeVariable = "KOVO_ZULI_RUNTIME_IN_PLUGIN";
// Ends three of the expected log lines, so it has to match the processor's wording exactly.
const char* const kEnableHint = "Set KOVO_ZULI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";
} // namespace

TEST(StartupPolicyTest, NamesEveryWrapperTypeAndCallsOthersUndefined)
{
    struct Case
    {
        // An int and not a Wrapper, so that the table can also pass 9 and -1, which lie outside
        // the named values 0 to 8.
        int wrapper;
        const char* name;
    };
    const Case cases[] = {{0, "undefined"},  {1, "vst"},   {2, "vst3"}, {3, "au"},        {4, "auv3"},      {5, "aax"},
                          {6, "standalone"}, {7, "unity"}, {8, "lv2"},  {9, "undefined"}, {-1, "undefined"}};
    for (const auto& c : cases)
        EXPECT_STREQ(wrapperTypeName(c.wrapper), c.name) << c.wrapper;
}

TEST(StartupPolicyTest, ControlProfileIsLowerCasedAndMatchedExactly)
{
    struct Case
    {
        const char* value; // null: unset
        ControlProfile expected;
    };
    // The value is lower-cased but not trimmed: "LowCPU" becomes "lowcpu" and matches, while "
    // smooth" keeps its space and falls back to Default.
    const Case cases[] = {
        {nullptr, ControlProfile::Default}, {"", ControlProfile::Default},        {"smooth", ControlProfile::Smooth},
        {"SMOOTH", ControlProfile::Smooth}, {" smooth", ControlProfile::Default}, {"smooth ", ControlProfile::Default},
        {"LowCPU", ControlProfile::LowCpu}, {"low_cpu", ControlProfile::LowCpu},  {"low-cpu", ControlProfile::Default},
        {"fast", ControlProfile::Default},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        KovoProcessor processor;
        // Starting from Smooth here and from LowCpu below catches a read that changes nothing. For
        // "smooth" the first check would pass anyway and the one after prepareToPlay proves the
        // read; for "low_cpu" it is the other way round.
        processor.setControlProfile(ControlProfile::Smooth);
        ScopedEnvironment env("KOVO_CONTROL_PROFILE", c.value);
        readControlProfileFromEnvironment(processor);
        EXPECT_EQ(processor.getControlProfile(), c.expected);
        // Every prepareToPlay reads it again.
        processor.setControlProfile(ControlProfile::LowCpu);
        processor.prepareToPlay(48000.0, 256);
        EXPECT_EQ(processor.getControlProfile(), c.expected);
    }
}

TEST(StartupPolicyTest, ScriptRuntimeStartsInTheStandaloneAndInPluginsOnlyWhenAsked)
{
    struct Case
    {
        Wrapper wrapper;
        const char* value; // null: unset
        bool starts;
    };
    // Unlike the control profile, this value is trimmed as well as lower-cased, so " Yes " counts
    // as yes. The standalone starts even with "0", and an undefined wrapper does not start even
    // with "1".
    const Case cases[] = {
        {Wrapper::wrapperType_Standalone, nullptr, true}, {Wrapper::wrapperType_Standalone, "0", true},
        {Wrapper::wrapperType_VST3, " Yes ", true},       {Wrapper::wrapperType_VST3, "ON", true},
        {Wrapper::wrapperType_LV2, "true", true},         {Wrapper::wrapperType_VST3, "1", true},
        {Wrapper::wrapperType_VST3, "2", false},          {Wrapper::wrapperType_VST3, "enabled", false},
        {Wrapper::wrapperType_VST3, "", false},           {Wrapper::wrapperType_VST3, nullptr, false},
        {Wrapper::wrapperType_Undefined, "1", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(wrapperTypeName(c.wrapper)) + " " + (c.value != nullptr ? c.value : "(unset)"));
        ScopedEnvironment env(kRuntimeVariable, c.value);
        auto processor = makeProcessor(c.wrapper);
        EXPECT_EQ(processor->shouldStartZuliRuntime(), c.starts);
    }
}

TEST(StartupPolicyTest, RuntimeStartRequestsLogTheirDecision)
{
    // A standalone instance starts its runtime: on a port that is free, not the default one other programs use.
    juce::StreamingSocket probe;
    // Port 0 lets the system choose a free port, which getBoundPort then reports.
    ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
    const juce::String port(probe.getBoundPort());
    // The probe has to let go of the port before the runtime can listen on it.
    probe.close();
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", port.toRawUTF8());

    struct Case
    {
        Wrapper wrapper;
        const char* value;
        juce::String startLine;
        juce::String urlLine; // empty: the runtime runs and the editor gets its address
    };
    // The undefined wrapper is skipped for its type although the variable says 1, while VST3 is
    // skipped because the variable is unset. The start lines therefore differ, but both address
    // lines have the same form.
    const Case cases[] = {
        {Wrapper::wrapperType_Undefined, "1", "[lifecycle] maybeStartZuliRuntime skipped: wrapper undefined",
         juce::String("[zuli] runtime web UI unavailable: policy disabled for wrapper=undefined. ") + kEnableHint},
        {Wrapper::wrapperType_VST3, nullptr,
         juce::String("[zuli] runtime start skipped by policy (wrapper=vst3). ") + kEnableHint,
         juce::String("[zuli] runtime web UI unavailable: policy disabled for wrapper=vst3. ") + kEnableHint},
        {Wrapper::wrapperType_Standalone,
         nullptr,
         "[lifecycle] maybeStartZuliRuntime start request wrapper=standalone",
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(wrapperTypeName(c.wrapper));
        ScopedEnvironment env(kRuntimeVariable, c.value);
        auto processor = makeProcessor(c.wrapper);
        {
            // This capture ends before the next one begins, so the lines of the start request and
            // those of the address request are checked apart.
            LogCapture log;
            processor->maybeStartZuliRuntime();
            EXPECT_TRUE(log.contains(c.startLine)) << log.lines.joinIntoString("\n");
        }
        LogCapture log;
        if (c.urlLine.isEmpty())
        {
            // The address carries the runtime's access token.
            EXPECT_TRUE(processor->getZuliRuntimeWebUrl().startsWith("http://127.0.0.1:" + port + "/?token="))
                << processor->getZuliRuntimeWebUrl();
            EXPECT_FALSE(log.containsPrefix("[zuli] runtime web UI unavailable")) << log.lines.joinIntoString("\n");
        }
        else
        {
            EXPECT_EQ(processor->getZuliRuntimeWebUrl(), "");
            EXPECT_TRUE(log.contains(c.urlLine)) << log.lines.joinIntoString("\n");
        }
    }
}

TEST(StartupPolicyTest, StartupPresetAppliesOnceToAFreshStandaloneInstance)
{
    struct Case
    {
        const char* label;
        Wrapper own;
        Wrapper process; // the framework's process-wide wrapper when the answer is asked
        bool restored;
        bool firstAnswer;
        juce::String line;
    };
    // In the last row the instance has no wrapper type of its own, so the process-wide one
    // decides: undefined resolves to standalone and the preset applies. An empty line means that
    // the log text is not compared.
    const Case cases[] = {
        {"fresh standalone", Wrapper::wrapperType_Standalone, Wrapper::wrapperType_Standalone, false, true,
         "[lifecycle] startup_preset_auto_apply=1 wrapper=standalone resolved_wrapper=standalone"},
        {"restored standalone", Wrapper::wrapperType_Standalone, Wrapper::wrapperType_Standalone, true, false, ""},
        {"vst3 plug-in", Wrapper::wrapperType_VST3, Wrapper::wrapperType_VST3, false, false,
         "[lifecycle] startup_preset_auto_apply=0 wrapper=vst3 resolved_wrapper=vst3"},
        {"undefined in a standalone process", Wrapper::wrapperType_Undefined, Wrapper::wrapperType_Standalone, false,
         true, "[lifecycle] startup_preset_auto_apply=1 wrapper=undefined resolved_wrapper=standalone"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto processor = makeProcessor(c.own);
        // Even a null state of size 0 counts as a restore, and that rules the preset out.
        if (c.restored)
            processor->setStateInformation(nullptr, 0);
        // Set after the processor is made, so that the instance's own wrapper can differ from the
        // process-wide one. The value is global, so it goes back to undefined before the next case
        // makes its processor.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = c.process;
        LogCapture log;
        EXPECT_EQ(processor->shouldAutoApplyStartupPreset(), c.firstAnswer);
        // The first question uses up the answer, so the second is false even where the first was
        // true.
        EXPECT_FALSE(processor->shouldAutoApplyStartupPreset());
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = Wrapper::wrapperType_Undefined;
        if (c.line.isNotEmpty())
        {
            EXPECT_TRUE(log.contains(c.line)) << log.lines.joinIntoString("\n");
        }
        // Both questions together may log one line at most.
        EXPECT_LE(log.lines.size(), 1);
    }
}

TEST(StartupPolicyTest, MicrophoneRequestIsLoggedOncePerStandaloneInstance)
{
    const juce::String line = "[lifecycle] mic permission request skipped: unsupported platform";
    for (const auto wrapper : {Wrapper::wrapperType_Standalone, Wrapper::wrapperType_VST3})
    {
        SCOPED_TRACE(wrapperTypeName(wrapper));
        auto processor = makeProcessor(wrapper);
        LogCapture log;
        processor->requestMicrophonePermission();
        processor->requestMicrophonePermission();
        // Two requests give one line in the standalone and none in the plug-in.
        EXPECT_EQ(log.lines.size(), wrapper == Wrapper::wrapperType_Standalone ? 1 : 0);
        if (!log.lines.isEmpty())
        {
            EXPECT_EQ(log.lines[0], line);
        }
    }
}

TEST(StartupPolicyTest, DiagnosticSwitchesCountOnlyTheFirstCharacter)
{
    struct Case
    {
        const char* value;
        bool on;
    };
    // Any first character other than "0" turns a switch on: "false" is on, and " 0" is on because
    // it begins with a space. Null and empty text are off.
    const Case cases[] = {{nullptr, false}, {"", false},   {"0", false},    {"00", false}, {"0yes", false},
                          {"1", true},      {"yes", true}, {"false", true}, {" 0", true}};
    for (const auto& c : cases)
        EXPECT_EQ(isDiagnosticSwitchValueOn(c.value), c.on) << (c.value != nullptr ? c.value : "(null)");
}

TEST(StartupPolicyTest, DiagnosticSwitchesReadTheEnvironmentOncePerProcess)
{
    struct Case
    {
        const char* variable;
        // From C++17 on, noexcept is part of the pointer's type, so a reader that is not declared
        // noexcept would not fit this table.
        bool (*read)() noexcept;
    };
    const Case cases[] = {{"KOVO_DEBUG_OVERRUNS", isDebugOverrunsEnabled},
                          {"KOVO_DEBUG_DUPLICATE", isDebugDuplicateEnabled},
                          {"KOVO_DEBUG_MONOME_PATTERN", isDebugMonomePatternEnabled}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variable);
        // The first read fixes the answer, whatever the environment held by then. The variable is
        // then set to the opposite, so reading it again would flip the result: after a first
        // answer of false it becomes "1", and the switch must still say false.
        const bool first = c.read();
        ScopedEnvironment env(c.variable, first ? "0" : "1");
        EXPECT_EQ(c.read(), first);
    }
}
