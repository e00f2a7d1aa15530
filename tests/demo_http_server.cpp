// A loopback HTTP server for scripts/demo: answers every GET with 200 until it is terminated.
//   demo_http_server ADDRESS PORT
#include "TestHttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_http_server ADDRESS PORT\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    TestHttpServer server(argv[1], static_cast<uint16_t>(std::atoi(argv[2])));
    server.setBodySize(64);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
