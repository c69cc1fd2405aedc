// The render calls: both overwrite the outputs; the inputs are never read.
#include "plugin/uPlugin.h"

#include <cmath>

void APlugin::process(float**, float** outputs, std::int32_t sampleFrames)
{
    BeginRender();
    RenderBlock(*this, *this, outputs[0], outputs[1], sampleFrames);
}

void APlugin::processReplacing(float**, float** outputs, std::int32_t sampleFrames)
{
    BeginRender();
    RenderBlock(*this, *this, outputs[0], outputs[1], sampleFrames);
}

bool APlugin::QueryHostTempo(float& bpm)
{
    const VstTimeInfo* info = getTimeInfo(0);
    // Hosts answer 0 or less when they do not know; some give a tempo only in the time info.
    const std::int32_t tempo = tempoAt(0);
    if (tempo > 0)
    {
        bpm = static_cast<float>(tempo) / 10000.0f;
        return true;
    }
    if (info != nullptr && (info->flags & qv::vst2::kVstTempoValid) != 0 &&
        std::isfinite(info->tempo) && info->tempo > 0.0 && info->tempo < 100000.0)
    {
        bpm = static_cast<float>(info->tempo);
        return true;
    }
    return false;
}
