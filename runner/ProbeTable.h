#pragma once

#include "base/PollFunction.h"
#include "model/TickRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// A test mode's probe: tests host once, waits on the network only through wait, writes its log
// lines and tells what it saw. The runner scores what it tells.
using Probe = std::function<ProbeOutcome(const std::string& host, const PollFunction& wait)>;
// The probe of each test mode, by the mode's number; a mode without one ticks with no probe.
using ProbeTable = std::map<int32_t, Probe>;
