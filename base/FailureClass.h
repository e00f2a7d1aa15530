#pragma once

// Why a tick failed: one fixed vocabulary, decided where the failure arises.
enum class FailureClass {
    Dns,                // the host name did not resolve
    NoRoute,            // the kernel has no route to the host
    LinkDown,           // the route's link is down, has no carrier, or needs a connection made
    CellularNotAllowed, // the route runs over a modem and cellular is not allowed
    Refused,            // the host refused the connection attempt
    Timeout,            // a time limit ran out
    Reset,              // the peer closed or reset the connection mid-exchange
    Protocol,           // the peer answered with something that is not the protocol
    HttpStatus,         // an HTTP answer other than 200
    Auth,               // the database rejected the password
    LoginDenied,        // the database does not let this role log in from here
    NoPassword,         // the database asked for a password and none was configured
    InsecureAuth,       // the server asked for the password in clear text; refused
    Database,           // the database named does not exist or refuses connections
    Query,              // the server reported an error for the statement
    Lost,               // the connection was lost and could not be restored
    ServerBusy,         // the server has no free connection, for all or for the role
    ServerUnavailable,  // the server is starting up, shutting down, or a standby taking none
    Filtered,           // a firewall rejects the port (ICMP administratively prohibited)
    NoNeighbour,        // nobody on the link answers for the next hop (gateway or host)
    Unreachable,        // a router says it cannot reach the host or its network
    Loss,               // probes on the path are lost from some hop on
    PacketTooBig,       // large packets do not pass while small ones do (an MTU black hole)
    TlsRequired,        // the database admits the role from here only over TLS
    Other,              // anything else; the detail carries the library's text; stays last
};

// The class of a network fault that a socket's errno names: the one errno table of every layer,
// so that a refusal reads the same in the HTTP probe, the session and the diagnosis.
FailureClass failureClassOfErrno(int error);
