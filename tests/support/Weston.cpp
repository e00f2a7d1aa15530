#include "Weston.h"

#include "Command.h"
#include "WaitUntil.h"
#include "base/FileDescriptor.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A client can connect to the Unix socket at path now.
bool takesConnections(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd.valid() &&
           connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

} // namespace

uint32_t Screenshot::pixel(int x, int y) const {
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (uint32_t{rgb.at(at)} << 16) | (uint32_t{rgb.at(at + 1)} << 8) | rgb.at(at + 2);
}

Weston::Weston(int width, int height, int scale) {
    char dir[] = "/tmp/netcheck-weston-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("no runtime folder for weston");
    }
    runtimeDir_ = dir;
    std::ofstream(runtimeDir_ + "/weston.ini") << "[shell]\npanel-position=none\n";
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                                 "--width=" + std::to_string(width),
                                 "--height=" + std::to_string(height),
                                 "--scale=" + std::to_string(scale), "--socket=" + socket_,
                                 "--config=" + runtimeDir_ + "/weston.ini", "--debug"},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY="},
        runtimeDir_ + "/weston.log");
    // The shell's own client has drawn the background once it is up; a screenshot before that
    // could catch an output weston has not painted yet. Its socket's file is there a moment
    // before it takes connections: up is when one is taken.
    if (!waitUntil(20s, [this] {
            return !process_->exitStatus(0ms) && takesConnections(runtimeDir_ + "/" + socket_);
        })) {
        throw std::runtime_error("weston did not start");
    }
}

Weston::~Weston() {
    process_.reset();
    std::filesystem::remove_all(runtimeDir_);
}

Screenshot Weston::screenshot() const {
    std::string shots = runtimeDir_ + "/shots";
    std::filesystem::remove_all(shots);
    std::filesystem::create_directory(shots);
    // weston-screenshooter writes wayland-screenshot-<time>.png into its working folder.
    Command::run({"env", "XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=" + socket_, "sh", "-c",
                  "cd \"$0\" && exec weston-screenshooter", shots});
    for (const auto& entry : std::filesystem::directory_iterator(shots)) {
        return read(entry.path());
    }
    throw std::runtime_error("weston-screenshooter wrote no file");
}

Screenshot Weston::read(const std::string& path) {
    std::string ppm = Command::run({"convert", path, "-depth", "8", "ppm:-"});
    std::istringstream in(ppm);
    std::string magic;
    int maximum = 0;
    Screenshot image;
    in >> magic >> image.width >> image.height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("not an image: " + path);
    }
    image.rgb.assign(ppm.begin() + in.tellg(), ppm.end());
    if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        throw std::runtime_error("short image: " + path);
    }
    return image;
}
