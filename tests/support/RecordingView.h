#pragma once

#include "platform/View.h"

#include <vector>

// A view that remembers every background colour it was given.
class RecordingView : public platform::View {
  public:
    void setBackgroundColor(platform::Color color) override { colors.push_back(color); }
    std::vector<platform::Color> colors;
};
