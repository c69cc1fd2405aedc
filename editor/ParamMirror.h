// The editor's mirror of the live parameter values, owned by the shell and read by its window.
#pragma once

#include "plugin/engine/ParamTable.h"

#include <atomic>

// One atomic per value: the shell's update writes it from whichever thread set a parameter (the
// audio thread included) while the window reads and writes it on the UI thread. A redraw may
// see some old and some new values, never a torn one; the next comparison catches up.
class ParamMirror
{
public:
    static_assert(std::atomic<float>::is_always_lock_free);

    // Indices 0..kParamSlots - 1.
    std::atomic<float>& operator[](int i) { return values_[i]; }
    float operator[](int i) const { return values_[i].load(std::memory_order_relaxed); }

    // Copies live[0..count - 1]; lock-free, no allocation.
    void CopyFrom(const float* live, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            values_[i].store(live[i], std::memory_order_relaxed);
        }
    }

    void Clear()
    {
        for (auto& v : values_)
        {
            v.store(0.0f, std::memory_order_relaxed);
        }
    }

private:
    std::atomic<float> values_[kParamSlots] = {};
};
