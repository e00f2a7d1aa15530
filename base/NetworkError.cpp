#include "NetworkError.h"

#include <cerrno>

NetworkError networkErrorOf(int error) {
    switch (error) {
    case ECONNREFUSED:
        return NetworkError::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return NetworkError::NoRoute;
    case ENETDOWN:
        return NetworkError::NetworkDown;
    case ETIMEDOUT:
        return NetworkError::Timeout;
    case ECONNRESET:
    case EPIPE:
        return NetworkError::Reset;
    default:
        return NetworkError::Other;
    }
}
