#pragma once

#include <string>

// What one HTTP exchange asks for. This client keeps no cache: every request reaches the host.
class URLRequest {
  public:
    URLRequest(std::string url, double timeoutInterval)
        : url_(std::move(url)), timeoutInterval_(timeoutInterval) {}

    const std::string& url() const { return url_; }
    double timeoutInterval() const { return timeoutInterval_; }
    const std::string& httpMethod() const { return httpMethod_; }
    void setHTTPMethod(std::string method) { httpMethod_ = std::move(method); }

  private:
    std::string url_;
    double timeoutInterval_;
    std::string httpMethod_ = "GET";
};
