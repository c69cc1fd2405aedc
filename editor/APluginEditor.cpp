// The editor shell: rectangle, open count and the hand-over flags of the plug-in.
#include "editor/APluginEditor.h"

#include "plugin/uPlugin.h"

APluginEditor::APluginEditor(APlugin* plugin) : AEffEditor(plugin) {}

APluginEditor::~APluginEditor()
{
    if (OpenCount > 0)
    {
        GetPlugin()->EditorClosed = 1;
    }
}

APlugin* APluginEditor::GetPlugin() const
{
    return static_cast<APlugin*>(effect);
}

bool APluginEditor::getRect(ERect** rect)
{
    // The window's own size, also before the first open: a host sizes its frame from the first
    // answer it gets.
    Rect.top = 0;
    Rect.left = 0;
    Rect.bottom = kWindowHeight;
    Rect.right = kWindowWidth;
    *rect = &Rect;
    return true;
}

bool APluginEditor::open(void* ptr)
{
    ParentWindow = ptr;
    ++OpenCount;
    GetPlugin()->EditorClosed = 0;
    return true;
}

void APluginEditor::close()
{
    OpenCount = OpenCount > 0 ? OpenCount - 1 : 0;
    if (OpenCount == 0)
    {
        GetPlugin()->EditorClosed = 1;
        ParentWindow = nullptr;
        GetPlugin()->SeqNotesChanged = 1;
    }
}

void APluginEditor::idle() {}

void APluginEditor::update() {}
