// The library's entry point VSTPluginMain: the host calls it with its callback.
#include "plugin/uPlugin.h"

#include <new>

#if defined(_WIN32)
// Quarvane.def names the DLL's exports.
#define QV_ENTRY extern "C"
#else
#define QV_ENTRY extern "C" __attribute__((visibility("default")))
#endif

QV_ENTRY AEffect* QV_VST_CALL VSTPluginMain(audioMasterCallback audioMaster)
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
