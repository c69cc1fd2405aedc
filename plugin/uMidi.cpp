// MIDI intake: notes, controllers and pitch bend into engine state.
#include "plugin/uPlugin.h"

std::int32_t APlugin::processEvents(VstEvents*)
{
    return 1;
}
