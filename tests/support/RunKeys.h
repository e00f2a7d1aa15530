#pragma once

#include <string>

// A record line as the program writes it since lines carry their form, run and process: the
// keys "v", "run" and "pid" added to a line of TickRecord::toJson. Added last, they are the
// values a reader keeps should the line hold them already.
class RunKeys {
  public:
    static std::string added(std::string line, const std::string& run, long pid) {
        line.pop_back(); // the closing brace
        return line + ",\"v\":1,\"run\":\"" + run + "\",\"pid\":" + std::to_string(pid) + "}";
    }
};
