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

// g++ refuses a function called main that returns a pointer; the asm label exports the name.
extern "C" __attribute__((visibility("default"))) AEffect* EntryMain(audioMasterCallback master)
    __asm__("main");

extern "C" __attribute__((visibility("default"))) AEffect* EntryMain(audioMasterCallback master)
{
    return CreateEffect(master);
}

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(
    audioMasterCallback master)
{
    return CreateEffect(master);
}
