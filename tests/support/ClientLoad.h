#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Other local clients of an HTTP server on loopback, as a careless or hostile program on the
// same device makes them; held until the load ends.
class ClientLoad {
  public:
    enum class Kind {
        HalfSent,  // each sends a request line and then a header line a second, never the end
        KeepAlive, // each asks for a path on a kept-alive connection every 2 s, reading the answer
        Idle,      // each connects and says nothing
        // each sends a request line and the start of a header, then one byte every 1.5 s, never
        // the end; a connection the server closes is made again at once, as a crowd that means
        // it does
        Trickle,
    };
    ClientLoad(Kind kind, uint16_t port, size_t clients, const std::string& path = "/metrics");
    ~ClientLoad();
    ClientLoad(const ClientLoad&) = delete;
    ClientLoad& operator=(const ClientLoad&) = delete;

    size_t connections() const { return connections_.size(); }
    // "100 half-sent requests", for a test's trace and a bench's table.
    static std::string describe(Kind kind, size_t clients);

  private:
    void trickle(uint16_t port, const std::string& path);
    void ask(int fd, const std::string& path);
    // Waits until when or until the load ends; false when it ends.
    bool pace(std::chrono::steady_clock::time_point when);

    std::vector<FileDescriptor> connections_;
    std::mutex mutex_;
    std::condition_variable ending_;
    bool ended_ = false;
    std::vector<std::thread> threads_;
};

// Raises this process's soft limit on open files to at least count, as far as the hard limit
// lets; true when it is count or more.
bool allowOpenFiles(size_t count);
// The files a process holds open now: a server's connections among them.
size_t openFiles(pid_t pid);
