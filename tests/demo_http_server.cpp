// A loopback HTTP server for scripts/demo: answers every GET with 200 until it is terminated;
// with --silent it accepts connections and never says a word.
//   demo_http_server ADDRESS PORT [--silent]
#include "TestHttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    bool silent = argc == 4 && std::string_view(argv[3]) == "--silent";
    if (argc != 3 && !silent) {
        std::fprintf(stderr, "usage: demo_http_server ADDRESS PORT [--silent]\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    TestHttpServer server(argv[1], static_cast<uint16_t>(std::atoi(argv[2])));
    server.setBodySize(64);
    if (silent) {
        server.setBehaviour(TestHttpServer::Behaviour::Silent);
    }
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
