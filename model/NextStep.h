#pragma once

#include "model/FailureWords.h"

#include <string>
#include <string_view>

// A failure class's next step with the run's values filled in. The words stand in the class
// table (failureClassNextStep) with placeholders: {host}, {port}, {interface}, {source} and
// {hop} (the address that answered for, or failed to answer for, the packets) for what the
// run knows, {role}, {database} and {password_variable} for the SQL probe's fixed
// settings. A phrase in brackets is left out when a value in it is not known; a value outside
// brackets that is not known reads as a general word ("the test host"). The values come from
// the program and the kernel, never from a server's text, each made one clean line.
class NextStep {
  public:
    struct Values {
        std::string host;       // the test host
        std::string port;       // the mode probe's port: "80", "9567"; empty for none
        std::string interface;  // the route's output interface; empty when not read
        std::string source;     // this device's address on that route; empty when not read
        std::string hop = {};   // the router, gateway or host the kernel's evidence names
        std::string stage = {}; // how far a timed-out exchange got: connect, answer, midway
    };

    // What a tick of mode (its record name) knows: the host, the mode's port, and the route's
    // interface and source address where they were read (empty when not), and what the
    // kernel's evidence named.
    static Values of(std::string_view mode, std::string host, std::string interface,
                     std::string source, std::string hop = {}, std::string stage = {});
    // Which of the class's next steps the values call for: a timeout's stage; "host" when the
    // hop named is the host itself, "between" when it is another.
    static std::string variant(FailureClass failure, const Values& values);
    static std::string text(FailureClass failure, const Values& values);
};
