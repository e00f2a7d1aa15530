#include "WaylandProxy.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Our pings' serials, far from the compositor's own, which count up from 1.
constexpr uint32_t ourSerials = 0xC0000000;
constexpr size_t maxFds = 28; // as libwayland sends at most

uint32_t word(const uint8_t* message, size_t index) {
    uint32_t value = 0;
    std::memcpy(&value, message + 8 + 4 * index, 4);
    return value;
}

sockaddr_un address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

} // namespace

WaylandProxy::WaylandProxy(const std::string& runtimeDir, const std::string& compositorSocket)
    : socket_(compositorSocket + "-proxy"), compositorPath_(runtimeDir + "/" + compositorSocket) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address(runtimeDir + "/" + socket_);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 1) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the Wayland proxy cannot listen");
    }
    thread_ = std::thread([this] { run(); });
}

WaylandProxy::~WaylandProxy() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(listen_);
}

void WaylandProxy::ping(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    interval_ = interval;
}

std::vector<WaylandProxy::Ping> WaylandProxy::pings() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

std::set<std::string> WaylandProxy::bound() const {
    std::lock_guard lock(mutex_);
    return bound_;
}

int WaylandProxy::bufferScale() const {
    std::lock_guard lock(mutex_);
    return bufferScale_;
}

std::pair<int, int> WaylandProxy::largestBuffer() const {
    std::lock_guard lock(mutex_);
    return largest_;
}

void WaylandProxy::run() {
    pollfd waitAccept[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(waitAccept, 2, -1) <= 0 || (waitAccept[1].revents & POLLIN) != 0) {
        return;
    }
    Stream up{accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC), -1, {}, {}};
    Stream down{-1, up.from, {}, {}};
    down.from = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address(compositorPath_);
    if (up.from < 0 || down.from < 0 ||
        connect(down.from, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(up.from);
        close(down.from);
        return;
    }
    up.to = down.from;
    clientFd_ = up.from;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            bool waiting = !pings_.empty() && !pings_.back().answered;
            if (interval_.count() > 0 && wmBase_ != 0 && !waiting) {
                auto due = pings_.empty() ? Clock::now() : pings_.back().sent + interval_;
                timeout = static_cast<int>(std::max<long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
            }
        }
        pollfd fds[3] = {{up.from, POLLIN, 0}, {down.from, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        int ready = poll(fds, 3, timeout);
        if (ready < 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        if (ready == 0) {
            sendPing();
            continue;
        }
        if ((fds[0].revents != 0 && !pass(up, true)) ||
            (fds[1].revents != 0 && !pass(down, false))) {
            break;
        }
    }
    for (Stream* stream : {&up, &down}) {
        for (int fd : stream->fds) {
            close(fd);
        }
    }
    close(up.from);
    close(down.from);
}

// Reads what came, then passes on every whole message (with the descriptors that came so
// far) and keeps a message's beginning until the rest arrives. False when either side ended.
bool WaylandProxy::pass(Stream& stream, bool fromClient) {
    uint8_t chunk[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFds)];
    iovec io{chunk, sizeof chunk};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(stream.from, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) {
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
            stream.fds.insert(stream.fds.end(), fds, fds + count);
        }
    }
    stream.bytes.insert(stream.bytes.end(), chunk, chunk + n);
    std::vector<uint8_t> out;
    size_t at = 0;
    while (stream.bytes.size() - at >= 8) {
        const uint8_t* m = stream.bytes.data() + at;
        uint32_t object = 0, sizeAndOpcode = 0;
        std::memcpy(&object, m, 4);
        std::memcpy(&sizeAndOpcode, m + 4, 4);
        size_t size = sizeAndOpcode >> 16;
        if (size < 8 || stream.bytes.size() - at < size) {
            break;
        }
        auto opcode = static_cast<uint16_t>(sizeAndOpcode & 0xFFFF);
        bool keep = true;
        if (fromClient) {
            keep = onRequest(m, object, opcode, size);
        } else {
            onEvent(m, object, opcode, size);
        }
        if (keep) {
            out.insert(out.end(), m, m + size);
        }
        at += size;
    }
    stream.bytes.erase(stream.bytes.begin(), stream.bytes.begin() + static_cast<long>(at));
    return out.empty() || send(stream.to, out.data(), out.size(), stream.fds);
}

bool WaylandProxy::send(int fd, const uint8_t* data, size_t size, std::vector<int>& fds) {
    while (size > 0) {
        iovec io{const_cast<uint8_t*>(data), size};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFds)];
        size_t count = std::min(fds.size(), maxFds);
        if (count > 0) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
        }
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            close(fds[i]);
        }
        fds.erase(fds.begin(), fds.begin() + static_cast<long>(count));
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The requests that name what a test asks about, by their opcodes in wayland.xml and
// xdg-shell.xml; a message of another size is another object's that took a freed id.
bool WaylandProxy::onRequest(const uint8_t* m, uint32_t object, uint16_t opcode, size_t size) {
    std::lock_guard lock(mutex_);
    if (object == 1 && opcode == 1 && size == 12) { // wl_display.get_registry
        registries_.insert(word(m, 0));
    } else if (registries_.count(object) != 0 && opcode == 0 && size >= 24) { // wl_registry.bind
        uint32_t length = word(m, 1);
        size_t padded = (length + 3) & ~size_t{3};
        if (length == 0 || 8 + 8 + padded + 8 != size) {
            return true;
        }
        std::string interface(reinterpret_cast<const char*>(m + 16), length - 1);
        uint32_t id = word(m, 2 + padded / 4 + 1);
        bound_.insert(interface);
        if (interface == "wl_compositor") {
            compositors_.insert(id);
        } else if (interface == "wl_shm") {
            shms_.insert(id);
        } else if (interface == "xdg_wm_base") {
            wmBase_ = id;
        }
    } else if (compositors_.count(object) != 0 && opcode == 0 && size == 12) {
        surfaces_.insert(word(m, 0)); // wl_compositor.create_surface
    } else if (surfaces_.count(object) != 0 && opcode == 8 && size == 12) {
        bufferScale_ = static_cast<int>(word(m, 0)); // wl_surface.set_buffer_scale
    } else if (shms_.count(object) != 0 && opcode == 0 && size == 16) {
        pools_.insert(word(m, 0)); // wl_shm.create_pool (its descriptor travels aside)
    } else if (pools_.count(object) != 0 && opcode == 0 && size == 32) {
        auto width = static_cast<int>(word(m, 2)); // wl_shm_pool.create_buffer
        auto height = static_cast<int>(word(m, 3));
        if (width * height > largest_.first * largest_.second) {
            largest_ = {width, height};
        }
    } else if (object == wmBase_ && opcode == 3 && size == 12) { // xdg_wm_base.pong
        uint32_t serial = word(m, 0);
        if (serial >= ourSerials) {
            size_t index = serial - ourSerials;
            if (index < pings_.size() && !pings_[index].answered) {
                pings_[index].answered = Clock::now();
            }
            return false;
        }
    }
    return true;
}

void WaylandProxy::onEvent(const uint8_t* m, uint32_t object, uint16_t opcode, size_t size) {
    if (object == 1 && opcode == 1 && size == 12) { // wl_display.delete_id: the id is free again
        std::lock_guard lock(mutex_);
        uint32_t id = word(m, 0);
        for (auto* ids : {&registries_, &compositors_, &surfaces_, &shms_, &pools_}) {
            ids->erase(id);
        }
        if (wmBase_ == id) {
            wmBase_ = 0;
        }
    }
}

// Between two whole messages of the compositor's, as pass() leaves the stream.
void WaylandProxy::sendPing() {
    uint8_t message[12];
    uint32_t header[2];
    {
        std::lock_guard lock(mutex_);
        uint32_t serial = ourSerials + static_cast<uint32_t>(pings_.size());
        header[0] = wmBase_;
        header[1] = (12u << 16) | 0; // xdg_wm_base.ping
        std::memcpy(message, header, 8);
        std::memcpy(message + 8, &serial, 4);
        pings_.push_back({Clock::now(), std::nullopt});
    }
    std::vector<int> none;
    send(clientFd_, message, sizeof message, none);
}
