// The editor shell the plug-in registers with the host.
#pragma once

#include "platform/vst2/AudioEffect.h"

#include <cstdint>

class APlugin;

class APluginEditor : public qv::vst2::AEffEditor
{
public:
    explicit APluginEditor(APlugin* plugin);
    ~APluginEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void idle() override;
    // Called by the plug-in after parameter, program and controller changes, on any thread.
    virtual void update();

    APlugin* GetPlugin() const;

    static constexpr std::int16_t kWindowWidth = 779;
    static constexpr std::int16_t kWindowHeight = 502;

private:
    ERect Rect{};
    std::int32_t OpenCount = 0;
    void* ParentWindow = nullptr;
};
