#pragma once

#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>

// A small tmpfs over a folder, seen by this process alone (a mount namespace of its own, made
// once) and undone at the end: a full disk or a read-only file system for one test, never the
// machine's. Needs root, as the tests' namespaces do.
class TmpfsMount {
  public:
    // options as mount(8) takes them for tmpfs ("size=16k"); flags such as MS_RDONLY.
    TmpfsMount(std::filesystem::path folder, const std::string& options, unsigned long flags = 0)
        : folder_(std::move(folder)) {
        static const bool ownMounts =
            unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        mounted_ =
            ownMounts && mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};
