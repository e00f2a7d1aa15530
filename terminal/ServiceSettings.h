#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the service can tell of its settings file without reading it (systemd read it as root):
// a file that others may read or that root does not own, and a password whose value shows a
// slip of the file's form (a comment after the value, a carriage return, quotes kept). Hints,
// each a log line; none of them holds the password or any part of it.
class ServiceSettings {
  public:
    static constexpr const char* file = "/etc/netcheck/netcheck.env";

    // path: the settings file; password: TORVO_PG_PASSWORD as the service got it.
    static std::vector<std::string> problems(const std::string& path,
                                             std::optional<std::string_view> password);
};
