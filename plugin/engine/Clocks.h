// The arpeggiator and step-sequencer clocks, stepped once per sample by the render loop.
#pragma once

#include "plugin/engine/EngineState.h"

// While SeqRunning is 1 in Seq mode: counts the sample, takes a step every StepLen samples
// (the step's note on the next voice, or a slide of the sounding voice), then sets the lane
// outputs from the current step's lane values.
void SequencerClock(EngineState& s);

// While ArpRunning is 1 in Arp mode and the list holds a note: counts the sample, takes a
// step every StepLen samples (the next held note in the mode's order on the next voice), and
// closes the gate ArpGateLen samples into the step.
void ArpeggiatorClock(EngineState& s);

// One sample of both: the lane outputs to neutral (volume 1, pan 0, filter 1, envelope
// speed 1), then the sequencer clock, then the arpeggiator clock.
void RunClocks(EngineState& s);

// RunClocks for the next samples samples, all of them inside the quiet stretch that
// ClockQuietSamples answered at an earlier sample, the clocks having run for the sample just
// before them: no step falls in them, no gate closes, and the lane outputs stay as they are.
void RunQuietClocks(EngineState& s, int samples);

// How many samples, from the current one (whose clock step has run) on, pass before a clock
// step can start or release a voice: 1 to limit. Between such samples the clocks only count
// and set the lane outputs.
int ClockQuietSamples(const EngineState& s, int limit);
