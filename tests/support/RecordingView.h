#pragma once

#include "runner/View.h"

#include <vector>

// A view that remembers every background colour and status it was given.
class RecordingView : public View {
  public:
    void setBackgroundColor(HealthColor color) override { colors.push_back(color); }
    void showStatus(const RunStatus& status) override { statuses.push_back(status); }
    std::vector<HealthColor> colors;
    std::vector<RunStatus> statuses;
};
