#pragma once

// What the runner, the probes and the shell take from the platform, in headers that include
// nothing of Qt; the front ends' application, timers and window are included where a front
// end uses them.
#include "SystemLog.h"
#include "TextFormat.h"
#include "platform/ApplicationDelegate.h"
#include "platform/MetricsServer.h"
#include "platform/ReachabilityMonitor.h"
#include "platform/RepeatingTimer.h"
#include "platform/TerminalView.h"
#include "platform/TickMetrics.h"
#include "platform/TimerScheduler.h"
#include "platform/URLConnection.h"
#include "platform/URLRequest.h"
#include "platform/View.h"
#include "platform/ViewControllerBase.h"
#include "platform/WatchedRoute.h"
