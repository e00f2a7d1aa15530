#pragma once

#include <optional>
#include <string_view>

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
    Other,              // anything else; the detail carries the library's text
};

// The class's name in the record file: "dns", "no_route", ...
std::string_view failureClassName(FailureClass failure);
std::optional<FailureClass> failureClassNamed(std::string_view name);
// The class in plain words for the screen: "Connection refused", "Password rejected", ...
std::string_view failureClassWords(FailureClass failure);
// What a socket's errno says about the fault; nothing when it names none of the classes.
std::optional<FailureClass> failureClassOfErrno(int error);
