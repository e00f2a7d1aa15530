/*
 * Performs one blocking HTTP exchange on a fresh libcurl easy handle, which a unique_ptr frees on
 * each way out. Both results are cleared first, then one is filled: the error text when the client
 * or the transfer fails, or the status code when an answer came.
 */
#include "platform/URLConnection.h"

#include <cmath>
#include <curl/curl.h>
#include <memory>

namespace platform {
namespace {

size_t dropBody(char*, size_t size, size_t count, void*) {
    // A smaller count would make libcurl fail the transfer with a write error.
    return size * count;
}

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

void URLConnection::sendSynchronousRequestReturningResponseError(
    const URLRequest& request, std::optional<HTTPURLResponse>& response, Text& error) {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    response.reset();
    error.reset();
    std::unique_ptr<CURL, CurlCleanup> handle(initialised == CURLE_OK ? curl_easy_init() : nullptr);
    if (!handle) {
        error = "could not create an HTTP client";
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = "";
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.httpMethod().c_str());
    // 2.5 s becomes 2500 ms; a value that rounds to 0 means no limit to libcurl.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::lround(request.timeoutInterval() * 1000.0)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Straight to the host named: no proxy from http_proxy, all_proxy and the like.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        return;
    }
    // An HTTP error status such as 404 still ends up here as a response, not as an error.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response = HTTPURLResponse{status};
}

} // namespace platform
