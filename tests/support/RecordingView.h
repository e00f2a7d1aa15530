#pragma once

#include "platform/View.h"

#include <vector>

// A view that remembers every background colour and status it was given.
class RecordingView : public platform::View {
  public:
    void setBackgroundColor(platform::Color color) override { colors.push_back(color); }
    void showStatus(const PanelStatus& status) override { statuses.push_back(status); }
    std::vector<platform::Color> colors;
    std::vector<PanelStatus> statuses;
};
