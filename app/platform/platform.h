#pragma once

// Everything the runner, the probes and the shell take from the platform.
#include "SystemLog.h"
#include "TextFormat.h"
#include "platform/Application.h"
#include "platform/ApplicationDelegate.h"
#include "platform/QtTimerScheduler.h"
#include "platform/ReachabilityMonitor.h"
#include "platform/RepeatingTimer.h"
#include "platform/Screen.h"
#include "platform/TerminalView.h"
#include "platform/TimerScheduler.h"
#include "platform/URLConnection.h"
#include "platform/URLRequest.h"
#include "platform/View.h"
#include "platform/ViewControllerBase.h"
#include "platform/Window.h"
#include "platform/WindowServingWait.h"
