#pragma once

#include "Command.h"
#include "Undo.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Links of the test's own, in a network namespace of its own (scripts/netns-run).

// Runs a shell command; the test asserts on the result, so a failed setup stops it.
inline ::testing::AssertionResult sh(const std::string& command) {
    if (std::system(command.c_str()) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "failed: " << command;
}

// A changed link reaches the route reading a moment later.
inline constexpr std::chrono::seconds linkSettles{1};

// A veth link with an address, both ends up and the link with carrier; deleted at the end of
// the scope.
inline std::unique_ptr<Undo> vethLink(const std::string& name, const std::string& address) {
    Command::run({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"});
    auto undo = std::make_unique<Undo>(std::vector<std::string>{"ip", "link", "del", name});
    Command::run({"ip", "addr", "add", address, "dev", name});
    Command::run({"ip", "link", "set", name, "up"});
    Command::run({"ip", "link", "set", name + "p", "up"});
    return undo;
}

// The test host of the watched-link tests, routed over wa0 (10.61.0.1) or wb0 (10.62.0.1).
inline const std::string watchedHost = "10.9.9.9";
