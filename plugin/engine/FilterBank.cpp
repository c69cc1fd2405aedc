// The filter bank. Until the filter types are built every slot passes its input through.
#include "plugin/engine/FilterBank.h"

void CalcFilterCoeffs(EngineState& s, int slot, int type, float, float)
{
    s.Slots[slot].SlotType = type;
}

void FilterSample(EngineState& s, int slot, float x)
{
    s.Slots[slot].SlotOut = x + 1e-15f;
}
