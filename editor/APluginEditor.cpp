// The editor shell: rectangle, open count, the window's life and the hand-over of values.
#include "editor/APluginEditor.h"

#include "editor/uEditor.h"
#if defined(_WIN32)
#include "platform/ui/win32/Win32Backend.h"
#else
#include "platform/ui/x11/X11Backend.h"
#endif
#include "plugin/uPlugin.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{
constexpr int kCCMapCopied = 256;   // the window mirrors the controllers of parameters 0..255

// The window system a host's window belongs to.
std::unique_ptr<qv::ui::Backend> MakeHostBackend()
{
#if defined(_WIN32)
    return qv::ui::MakeWin32Backend();
#else
    return qv::ui::MakeX11Backend();
#endif
}
}

APluginEditor::APluginEditor(APlugin* plugin)
    : AEffEditor(plugin), MakeBackend(&MakeHostBackend)
{
}

APluginEditor::~APluginEditor()
{
    if (Form)
    {
        GetPlugin()->EditorClosed = 1;
        MirrorLive = false;
        Form.reset();
        ParentWindow = nullptr;
    }
}

APlugin* APluginEditor::GetPlugin() const
{
    return static_cast<APlugin*>(effect);
}

void APluginEditor::SetBackendFactory(BackendFactory factory)
{
    MakeBackend = std::move(factory);
}

bool APluginEditor::getRect(ERect** rect)
{
    // The window's own size, also before the first open: a host sizes its frame from the first
    // answer it gets.
    Rect.top = 0;
    Rect.left = 0;
    Rect.bottom = TPluginEditorWindow::kClientHeight;
    Rect.right = TPluginEditorWindow::kClientWidth;
    if (Form)
    {
        Rect.bottom = static_cast<std::int16_t>(Form->ClientHeight());
        Rect.right = static_cast<std::int16_t>(Form->ClientWidth());
    }
    *rect = &Rect;
    return true;
}

bool APluginEditor::open(void* ptr)
{
    APlugin* plugin = GetPlugin();
    ParentWindow = ptr;
    ++OpenCount;
    if (OpenCount == 1 || !Form)
    {
        // A new window's creation draws from a zeroed mirror; the copy below then redraws what
        // differs.
        ParamCopy.Clear();
        try
        {
            Form = std::make_unique<TPluginEditorWindow>(
                MakeBackend ? MakeBackend() : nullptr, reinterpret_cast<std::uintptr_t>(ptr),
                ParamCopy, plugin->RedrawCountdown);
        }
        catch (...)
        {
            // Nothing may throw into the host; without a window the shell stays closed.
            OpenCount = 0;
            ParentWindow = nullptr;
            return false;
        }
        Form->SetBounds(0, 0, Form->ClientWidth(), Form->ClientHeight());
        // Live before the copy: a value set meanwhile is copied again by its own update.
        MirrorLive = true;
        ParamCopy.CopyFrom(plugin->ParamValues, kLiveParams);
        Form->Plugin = plugin;
    }
    // The status line's controller marks must be right before the first idle call.
    CopyControllerMap();
    plugin->EditorClosed = 0;
    Form->Update();
    Form->Show();
    Form->Timer2Timer(nullptr);
    return true;
}

void APluginEditor::close()
{
    if (Form)
    {
        Form->Hide();
    }
    OpenCount = OpenCount > 0 ? OpenCount - 1 : 0;
    if (OpenCount == 0)
    {
        APlugin* plugin = GetPlugin();
        plugin->EditorClosed = 1;
        MirrorLive = false;
        Form.reset();
        ParentWindow = nullptr;
        plugin->SeqNotesChanged = 1;
    }
}

void APluginEditor::idle()
{
    if (!Form)
    {
        return;
    }
    CopyControllerMap();
    Form->SeqNotesChangedCopy = GetPlugin()->SeqNotesChanged;
    Form->Idle();
}

void APluginEditor::update()
{
    APlugin* plugin = GetPlugin();
    if (plugin->EditorClosed == 0 && MirrorLive)
    {
        ParamCopy.CopyFrom(plugin->ParamValues, kLiveParams);
    }
}

void APluginEditor::CopyControllerMap()
{
    // Learning writes single entries on the audio thread meanwhile.
    const UnsyncedAccess unsynced;
    const std::int32_t* map = GetPlugin()->CCMap;
    std::copy(map, map + kCCMapCopied, Form->CCMapCopy);
}
