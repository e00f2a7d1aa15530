#pragma once

#include "PanelStatus.h"

namespace platform {

// The standard opaque colours: white #FFFFFF, green #00FF00, yellow #FFFF00, orange #FF8000,
// red #FF0000.
enum class Color { White, Green, Yellow, Orange, Red };

// A view whose background colour can be set, and that may show the status of the mode run.
class View {
  public:
    virtual ~View() = default;
    virtual void setBackgroundColor(Color color) = 0;
    virtual void showStatus(const PanelStatus&) {}
    // A tick still waiting for its answer; the next showStatus ends it.
    virtual void showWaiting(const PanelStatus::Progress&) {}
};

} // namespace platform
