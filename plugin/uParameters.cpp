// Parameter application: the engine values each parameter number drives.
#include "plugin/uPlugin.h"

void APlugin::ApplyParameter(std::int32_t, float)
{
    UpdateEditor();
}
