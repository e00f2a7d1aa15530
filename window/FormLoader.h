#pragma once

#include "runner/ScreenController.h"
#include "window/WidgetView.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// Interface files compiled into the program, made into views by name. A button whose "action"
// property names an entry of actions sends it when clicked (or when its shortcut is pressed).
class FormLoader {
  public:
    // The controller's view, made from the interface file of its name the first time, when
    // the controller hears viewDidLoad.
    static std::shared_ptr<View> load(ScreenController& controller);
    static std::shared_ptr<WidgetView>
    instantiate(const std::string& name,
                const std::map<std::string, std::function<void()>>& actions);
};
