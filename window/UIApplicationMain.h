#pragma once

#include "eventloop/Application.h"

#include <string>

// Creates the window system's application and the delegate, delivers launch and the lifecycle
// events and runs the event loop; returns the loop's exit status when it ends. In the window's
// room alone, so that a program without a window links no Qt GUI library. Without a display it
// says so, with withoutDisplay (what works without one), and ends the program with status 1.
int UIApplicationMain(int argc, char** argv, const Application::DelegateFactory& makeDelegate,
                      const std::string& withoutDisplay);
