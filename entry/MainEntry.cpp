// The older entry name main, which some hosts still look up first. It stays out of the entry
// objects that an executable links, where main is the program's own.
#include "platform/vst2/VstAbi.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback master);

// g++ refuses a function called main that returns a pointer; the asm label exports the name.
extern "C" __attribute__((visibility("default"))) AEffect* EntryMain(audioMasterCallback master)
    __asm__("main");

extern "C" __attribute__((visibility("default"))) AEffect* EntryMain(audioMasterCallback master)
{
    return VSTPluginMain(master);
}
