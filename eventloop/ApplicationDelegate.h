/*
 * The interface through which the application object hands launch and lifecycle events to the
 * program's own code, with no Qt type in its signatures.
 */
#pragma once

#include <map>
#include <string>

class Application;

// Receives the application's launch and lifecycle events, on the main thread.
class ApplicationDelegate {
  public:
    using LaunchOptions = std::map<std::string, std::string>;

    virtual ~ApplicationDelegate() = default;
    // Application::run passes an empty map and ignores the returned value, so returning false does
    // not stop the launch.
    virtual bool applicationDidFinishLaunchingWithOptions(Application& application,
                                                          const LaunchOptions& options) = 0;
    virtual void applicationWillResignActive(Application& application) = 0;
    virtual void applicationDidEnterBackground(Application& application) = 0;
    virtual void applicationWillEnterForeground(Application& application) = 0;
    virtual void applicationDidBecomeActive(Application& application) = 0;
    virtual void applicationWillTerminate(Application& application) = 0;
};
