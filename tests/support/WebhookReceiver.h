#pragma once

#include "TcpServer.h"

#include <mutex>
#include <string>
#include <vector>

// A receiver of Alertmanager's webhook on a test address: it answers every POST with 200 and
// keeps each body it was sent, in order.
class WebhookReceiver : public TcpServer {
  public:
    WebhookReceiver(const std::string& address, uint16_t port);
    ~WebhookReceiver() override { stop(); }

    std::vector<std::string> bodies();

  private:
    void serve(int fd) override;

    std::mutex mutex_;
    std::vector<std::string> bodies_;
};
