#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Stands between one Wayland client and the compositor, on a socket of its own in the
// compositor's runtime folder, and passes every message and descriptor through. From the
// client's requests it notes what a test asks about: the globals it binds, its surfaces' buffer
// scale and the size of its largest buffer. And it pings the client's xdg_wm_base as a
// compositor does when it wants to know whether a window still answers, timing each pong (the
// client answers on its main thread; compositors call a window that stays silent not
// responding). Its own pings' pongs go no further.
class WaylandProxy {
  public:
    using Clock = std::chrono::steady_clock;
    struct Ping {
        Clock::time_point sent;
        std::optional<Clock::time_point> answered;
    };

    // Throws when it cannot listen.
    WaylandProxy(const std::string& runtimeDir, const std::string& compositorSocket);
    ~WaylandProxy();
    WaylandProxy(const WaylandProxy&) = delete;
    WaylandProxy& operator=(const WaylandProxy&) = delete;

    // For WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }
    // From now on a ping every interval, the next once the last was answered.
    void ping(std::chrono::milliseconds interval);
    std::vector<Ping> pings() const;
    std::set<std::string> bound() const;
    int bufferScale() const;
    // Width and height of the largest wl_shm buffer the client made.
    std::pair<int, int> largestBuffer() const;

  private:
    struct Stream {
        int from = -1;
        int to = -1;
        std::vector<uint8_t> bytes;
        std::vector<int> fds;
    };
    void run();
    bool pass(Stream& stream, bool fromClient);
    bool onRequest(const uint8_t* message, uint32_t object, uint16_t opcode, size_t size);
    void onEvent(const uint8_t* message, uint32_t object, uint16_t opcode, size_t size);
    bool send(int fd, const uint8_t* data, size_t size, std::vector<int>& fds);
    void sendPing();

    std::string socket_;
    std::string compositorPath_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::chrono::milliseconds interval_{0};
    std::vector<Ping> pings_;
    std::set<std::string> bound_;
    int bufferScale_ = 0;
    std::pair<int, int> largest_{0, 0};

    // Object ids by interface, as the client's requests made them (the proxy thread's own).
    std::set<uint32_t> registries_, compositors_, surfaces_, shms_, pools_;
    uint32_t wmBase_ = 0;
    int clientFd_ = -1;
};
