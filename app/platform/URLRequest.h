#pragma once

#include <string>

namespace platform {

enum class URLRequestCachePolicy { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

// What one HTTP exchange asks for. This client keeps no cache, so every request reaches the
// host whatever the cache policy says.
class URLRequest {
  public:
    URLRequest(std::string url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
        : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

    const std::string& url() const { return url_; }
    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    double timeoutInterval() const { return timeoutInterval_; }
    const std::string& httpMethod() const { return httpMethod_; }
    void setHTTPMethod(std::string method) { httpMethod_ = std::move(method); }

  private:
    std::string url_;
    URLRequestCachePolicy cachePolicy_;
    double timeoutInterval_;
    std::string httpMethod_ = "GET";
};

} // namespace platform
