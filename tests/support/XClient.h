#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

// A second client of the test's X server, as a window manager or another program would be: it
// reads pixels off the screen, lays a window of its own over others and takes it away, and pings
// a window as window managers do (_NET_WM_PING). Usable from a thread of the test's own while
// the program under test holds its main thread.
class XClient {
  public:
    // display: ":N". Throws when it cannot connect.
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The colour of one screen pixel, 0xRRGGBB.
    uint32_t pixel(int x, int y);
    // Maps a window without decorations of one colour over the rectangle; hide() takes it away.
    void cover(int x, int y, int width, int height, uint32_t colour);
    void uncover();
    // Sends window a _NET_WM_PING and waits up to limit for its answer on the root window;
    // gives how long the answer took, nothing when none came in time.
    std::optional<std::chrono::microseconds> ping(uint32_t window, std::chrono::milliseconds limit);

  private:
    uint32_t atom(const char* name);

    xcb_connection_t* connection_;
    uint32_t root_ = 0;
    uint32_t cover_ = 0;
    uint32_t protocols_ = 0;
    uint32_t pingAtom_ = 0;
    uint32_t serial_ = 0;
};
