// The child: ircapture-check started again with kCheckChildArgument (shared/lines.h) to run the SDK
// for the check, in a process of its own. It runs the probe (probe.h), sending each step before it
// takes it and each answer as soon as it has it, one line each (child_lines.h), and from its crash
// handler the line of its crash.
#pragma once

// The child's whole life: runs the probe (with a watch of `watchSeconds`), sending every step and
// answer (and with `pixels` the frame's pixels), then ends at once.
int runSdkChild(bool pixels = false, unsigned watchSeconds = 0);
