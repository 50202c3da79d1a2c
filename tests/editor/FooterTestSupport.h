#pragma once

#include "footer/FooterModel.h"
#include "footer/FooterParameterKinds.h"

#include "KovoProcessor.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace kovo::test
{
// A real processor with loops of its own, a footer model wired to a stand-in loop selection and a clock the test
// moves, and blocks run the way a host runs them.
class FooterFixture : public testing::Test
{
protected:
    FooterFixture() : processor(makeProcessor(juce::AudioProcessor::wrapperType_Undefined)), runner(*processor)
    {
        removeAllLoops(*processor);
        footer = std::make_unique<FooterModel>(*processor);
        FooterModel::Hooks hooks;
        hooks.selectedLoopView = [this] { return viewSelection; };
        hooks.placeSelectedLoop = [this](double pan, double volumeDb) { placed = {pan, volumeDb}; };
        hooks.selectedPresetIndex = [this] { return presetIndex; };
        hooks.setSelectedPresetIndex = [this](int index) { presetIndex = index; };
        hooks.selectPresetRelative = [this](int direction) { presetSteps.push_back(direction); };
        hooks.selectedPresetName = [] { return juce::String("Preset 01"); };
        hooks.isValueEditorActive = [this] { return valueEditorOpen; };
        footer->setHooks(hooks);
        footer->setClock([this] { return clockSeconds; });
        processor->addListener(&gestures);
    }

    ~FooterFixture() override { processor->removeListener(&gestures); }

    // A loop numbered number whose buffer and window last seconds, published before the footer sees it.
    kovo::VoiceHandle addLoop(std::uint32_t number, double seconds)
    {
        const auto handle = makeLoopOfSeconds(*processor, number, seconds);
        runBlocks(1);
        return handle;
    }

    // The loop manager selects a loop (or nothing) and tells the editor.
    void select(std::optional<kovo::VoiceHandle> handle)
    {
        viewSelection = handle;
        footer->handleSelectionChanged();
    }

    void selectLoopParameterOfKind(int kind)
    {
        footer->setSelectedLoopParameter(*footerParameterToLoopParameter(kind));
    }

    void runBlocks(int count, int frames = 512)
    {
        for (int i = 0; i < count; ++i)
            runner.run(frames, nullptr);
    }

    kovo::LoopInfo infoOf(kovo::VoiceHandle handle) const { return processor->getEngine().getLoopInfo(handle); }

    std::unique_ptr<KovoProcessor> processor;
    BlockRunner runner;
    std::unique_ptr<FooterModel> footer;
    GestureRecorder gestures;
    std::optional<kovo::VoiceHandle> viewSelection;
    std::optional<std::pair<double, double>> placed;
    int presetIndex = 0;
    std::vector<int> presetSteps;
    bool valueEditorOpen = false;
    double clockSeconds = 1000.0;
};
} // namespace kovo::test
