// The one errno table: what a socket's errno says of a network fault, the same for every layer.
#include "base/FailureClass.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(FailureClasses, ASocketErrnoNamesOneNetworkFaultForEveryProbe) {
    struct Case {
        const char* name;
        int error;
        FailureClass failure;
    };
    const Case cases[] = {
        {"ECONNREFUSED", ECONNREFUSED, FailureClass::Refused},
        {"ENETUNREACH", ENETUNREACH, FailureClass::NoRoute},
        {"EHOSTUNREACH", EHOSTUNREACH, FailureClass::NoRoute},
        {"ENETDOWN", ENETDOWN, FailureClass::LinkDown},
        {"ETIMEDOUT", ETIMEDOUT, FailureClass::Timeout},
        {"ECONNRESET", ECONNRESET, FailureClass::Reset},
        {"EPIPE", EPIPE, FailureClass::Reset},
        // A prohibit route, a blackhole route, no error at all: none of the classes.
        {"EACCES", EACCES, FailureClass::Other},
        {"EINVAL", EINVAL, FailureClass::Other},
        {"0", 0, FailureClass::Other},
        {"-1", -1, FailureClass::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureClassOfErrno(c.error), c.failure);
    }
}
