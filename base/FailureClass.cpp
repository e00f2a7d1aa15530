/*
 * Sorts socket errno values into failure classes with one switch; a number without a case, 0
 * included, becomes Other.
 */
#include "base/FailureClass.h"

#include <cerrno>

FailureClass failureClassOfErrno(int error) {
    switch (error) {
    case ECONNREFUSED:
        return FailureClass::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return FailureClass::NoRoute;
    case ENETDOWN:
        return FailureClass::LinkDown;
    case ETIMEDOUT:
        return FailureClass::Timeout;
    case ECONNRESET:
    case EPIPE:
        return FailureClass::Reset;
    default:
        return FailureClass::Other;
    }
}
