// The older entry name main, which some hosts still look up first. It stays out of the entry
// objects that an executable links, where main is the program's own.
#include "platform/vst2/VstAbi.h"

extern "C" AEffect* QV_VST_CALL VSTPluginMain(audioMasterCallback master);

#if defined(_WIN32)
// Quarvane.def exports it as main.
extern "C" AEffect* QV_VST_CALL EntryMain(audioMasterCallback master)
{
    return VSTPluginMain(master);
}
#else
// g++ refuses a function called main that returns a pointer; the asm label exports the name.
extern "C" __attribute__((visibility("default"))) AEffect* EntryMain(audioMasterCallback master)
    __asm__("main");

extern "C" __attribute__((visibility("default"))) AEffect* EntryMain(audioMasterCallback master)
{
    return VSTPluginMain(master);
}
#endif
