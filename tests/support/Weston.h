#pragma once

#include "Process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An image as the screen shows it: 8-bit RGB, row by row.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // 0xRRGGBB.
    uint32_t pixel(int x, int y) const;
};

// A weston of the test's own: the headless backend with the pixman renderer (so that the
// output holds what clients drew), one output of width x height at the given scale (width *
// scale x height * scale pixels),
// the desktop shell without its panel, in a runtime folder of its own that it removes at the
// end. Its screenshooter is open to clients (--debug), as weston 10 asks.
class Weston {
  public:
    // Throws when weston does not start.
    Weston(int width, int height, int scale);
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // For XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& socket() const { return socket_; }
    // The whole output, taken by the compositor (weston-screenshooter).
    Screenshot screenshot() const;
    // An image file as RGB (ImageMagick), e.g. an X screenshot to compare with.
    static Screenshot read(const std::string& path);

  private:
    std::string runtimeDir_;
    std::string socket_ = "wayland-test";
    std::unique_ptr<Process> process_;
};
