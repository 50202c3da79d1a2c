#pragma once

#include <memory>

namespace kovo
{
// Receives the parameter layout of a processor: boxes, per-parameter metadata and sliders whose zone is
// the parameter's float field.
class UserInterfaceBuilder
{
public:
    virtual ~UserInterfaceBuilder() = default;
    virtual void openVerticalBox(const char* label) = 0;
    virtual void closeBox() = 0;
    virtual void declare(float* zone, const char* key, const char* value) = 0;
    virtual void addHorizontalSlider(const char* label, float* zone, float initial, float minimum, float maximum,
                                     float step) = 0;
};

// Receives a processor's name/value metadata.
class MetadataSink
{
public:
    virtual ~MetadataSink() = default;
    virtual void declare(const char* key, const char* value) = 0;
};

// The abstract block processor of 32-bit float channels that the engine's DSP classes derive from.
// init and the instance operations run off the audio thread; compute runs on the audio thread and must not
// allocate. Parameters are written between compute calls.
class dsp
{
public:
    virtual ~dsp() = default;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface(UserInterfaceBuilder* builder) = 0;
    virtual int getSampleRate() = 0;
    virtual void init(int sampleRate) = 0;
    virtual void instanceInit(int sampleRate) = 0;
    virtual void instanceConstants(int sampleRate) = 0;
    virtual void instanceResetUserInterface() = 0;
    virtual void instanceClear() = 0;
    virtual std::unique_ptr<dsp> clone() = 0;
    virtual void metadata(MetadataSink* sink) = 0;

    // Hooks around a batch of parameter writes; processors that need no preparation leave them empty.
    virtual void beginParameterChanges() {}
    virtual void endParameterChanges() {}

    virtual void compute(double timeStampMicroseconds, int count, const float* const* inputs,
                         float* const* outputs) = 0;
    virtual void compute(int count, const float* const* inputs, float* const* outputs) = 0;
};
} // namespace kovo
