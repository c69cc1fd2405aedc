// The plug-in object the host drives, and its programs.
#pragma once

#include "platform/vst2/AudioEffectX.h"
#include "plugin/engine/EngineState.h"
#include "plugin/engine/RenderLoop.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

constexpr std::size_t kProgramNameRoom = 64; // 63 characters and the terminator

struct APluginProgram
{
    APluginProgram();

    float Params[kParamSlots] = {}; // value of every parameter number, 0..1
    char Name[kProgramNameRoom] = {};
};

// RenderHost comes before the 8 MB of engine state: the sanitizers reject larger base offsets.
class APlugin : public qv::vst2::AudioEffectX, private RenderHost, public EngineState
{
public:
    explicit APlugin(audioMasterCallback audioMaster);
    ~APlugin() override;

    void setParameter(std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) override;
    void setProgram(std::int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(std::int32_t index, char* label) override;
    void getParameterDisplay(std::int32_t index, char* text) override;
    void getParameterName(std::int32_t index, char* text) override;
    float getVu() override;
    void suspend() override;
    void resume() override;
    std::int32_t processEvents(VstEvents* events) override;
    bool getProgramNameIndexed(std::int32_t category, std::int32_t index, char* text) override;
    bool getOutputProperties(std::int32_t index, VstPinProperties* properties) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    std::int32_t getVendorVersion() override;
    std::int32_t canDo(char* text) override;

    std::array<std::unique_ptr<APluginProgram>, kNumPrograms> Programs;

    // Hand-over between the host's threads and the editor.
    std::atomic<std::uint8_t> ParamsDirty{0};
    std::atomic<std::uint8_t> SeqNotesChanged{0};
    std::atomic<std::uint8_t> EditorClosed{0};
    std::atomic<std::int32_t> RedrawCountdown{0};

    // Applies the current program to the engine; the render loop runs it on the audio thread.
    void ResetEngine();
    // Tells the editor shell that values changed.
    void UpdateEditor();

private:
    // setParameter without the editor update, storing into the given program; false when
    // nothing was stored.
    bool StoreParameter(std::int32_t program, std::int32_t index, float value);
    // Derives the engine values parameter index drives, after it was stored.
    void ApplyParameter(std::int32_t index, float value);
    void InstallDefaultControllerMap();
    // Delay lines, chorus ring and stereo ring.
    void ClearEffectMemories();

    void RunPendingReset() override;
    bool QueryHostTempo(float& bpm) override;
};

// The identity the host sees.
inline constexpr const char* kEffectName = "QuarvaneDemoV2.3";
inline constexpr const char* kVendorName = "Tollmark";
inline constexpr const char* kProductName = "QuarvaneDemoV2.3";
inline constexpr std::int32_t kVendorVersion = 1;
inline constexpr std::int32_t kUniqueId = qv::vst2::FourCharToLong('Q', 'v', 'n', '2');
