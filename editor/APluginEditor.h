// The editor shell the plug-in registers with the host; it owns the window and its mirror.
#pragma once

#include "editor/ParamMirror.h"
#include "platform/vst2/AudioEffect.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class APlugin;
class TPluginEditorWindow;

namespace qv::ui
{
class Backend;
}

class APluginEditor : public qv::vst2::AEffEditor
{
public:
    // Makes the window system for each new window: X11 unless a test gives another.
    using BackendFactory = std::function<std::unique_ptr<qv::ui::Backend>()>;

    explicit APluginEditor(APlugin* plugin);
    ~APluginEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void idle() override;
    // Called by the plug-in after parameter, program and controller changes, on any thread,
    // the audio thread included: it copies values into the mirror and touches no window.
    virtual void update();

    APlugin* GetPlugin() const;

    void SetBackendFactory(BackendFactory factory);
    // The window while one exists, else none.
    TPluginEditorWindow* GetForm() const { return Form.get(); }
    std::int32_t GetOpenCount() const { return OpenCount; }
    void* GetParentWindow() const { return ParentWindow; }
    const ParamMirror& GetMirror() const { return ParamCopy; }

private:
    void CopyControllerMap();

    ERect Rect{};
    std::int32_t OpenCount = 0;
    std::unique_ptr<TPluginEditorWindow> Form;
    void* ParentWindow = nullptr;
    // Lives as long as the shell, so update never writes into a freed window.
    ParamMirror ParamCopy;
    // A window exists: update copies only then.
    std::atomic<bool> MirrorLive{false};
    BackendFactory MakeBackend;
};
