// The library's entry points: the host calls one of them with its callback.
#include "plugin/uPlugin.h"

#include <new>

namespace
{

AEffect* CreateEffect(audioMasterCallback audioMaster)
{
    if (audioMaster == nullptr ||
        audioMaster(nullptr, qv::vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
    {
        return nullptr;
    }
    // Nothing may throw into the host.
    try
    {
        return (new APlugin(audioMaster))->getAeffect();
    }
    catch (...)
    {
        return nullptr;
    }
}

} // namespace

#if defined(_WIN32)
// Quarvane.def exports both names, main as an alias of EntryMain.
#define QV_ENTRY extern "C"
#else
#define QV_ENTRY extern "C" __attribute__((visibility("default")))
// g++ refuses a function called main that returns a pointer; the asm label exports the name.
QV_ENTRY AEffect* QV_VST_CALL EntryMain(audioMasterCallback master) __asm__("main");
#endif

QV_ENTRY AEffect* QV_VST_CALL EntryMain(audioMasterCallback master)
{
    return CreateEffect(master);
}

QV_ENTRY AEffect* QV_VST_CALL VSTPluginMain(audioMasterCallback master)
{
    return CreateEffect(master);
}
