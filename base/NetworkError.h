#pragma once

// What a socket's errno says about a network fault, in the kinds every probe tells apart. One
// table for every layer, so that a refusal reads the same in the HTTP and the SQL probe.
enum class NetworkError {
    Refused,     // nothing accepts connections at the address and port
    NoRoute,     // no route to the network or the host
    NetworkDown, // the route's network (its link) is down
    Timeout,     // the kernel gave up waiting for the peer
    Reset,       // the peer reset or closed the connection
    Other        // any other errno, 0 among them
};

NetworkError networkErrorOf(int error);
