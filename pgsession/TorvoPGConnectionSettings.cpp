#include "pgsession/TorvoPGConnectionSettings.h"

#include "base/SystemLog.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace {

bool present(const Text& value) {
    return value && !value->empty();
}

Text defaultDatabasePassword() {
    const char* password = std::getenv(TorvoPGConnectionSettings::passwordVariable);
    if (password == nullptr || *password == '\0') {
        return std::nullopt;
    }
    return std::string(password);
}

} // namespace

TorvoPGConnectionSettings::TorvoPGConnectionSettings() {
    setUser("torvo_admin");
    setPort(defaultPort);
    setSslmode("require");
    setPassword(defaultDatabasePassword());
    setTimeout("15");
}

void TorvoPGConnectionSettings::setSslmode(const Text& value) {
    static constexpr std::array<std::string_view, 6> accepted = {
        "disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    if (!value) {
        return;
    }
    for (std::string_view mode : accepted) {
        if (*value == mode) {
            sslmode_.set(value);
            return;
        }
    }
}

std::string TorvoPGConnectionSettings::quoted(const std::string& value) {
    std::string out;
    bool hasSpace = false;
    for (char c : value) {
        if (c == '\'' || c == '\\') {
            out.push_back('\\');
        }
        hasSpace =
            hasSpace || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        out.push_back(c);
    }
    return hasSpace ? "'" + out + "'" : out;
}

std::string TorvoPGConnectionSettings::pgConnectionString() const {
    const std::array<std::pair<const char*, Text>, 8> entries = {{
        {"host", hostname()},
        {"dbname", database()},
        {"user", user()},
        {"port", port()},
        {"sslmode", sslmode()},
        {"password", password()},
        {"connect_timeout", timeout()},
        {"options", options()},
    }};
    std::string full;
    std::string logged;
    for (const auto& [keyword, value] : entries) {
        if (!present(value)) {
            continue;
        }
        std::string entry = TextFormat::format(" %s=%s ", keyword, quoted(*value).c_str());
        full += entry;
        if (std::string_view(keyword) != "password") {
            logged += entry;
        }
    }
    SystemLog::log("%s", logged.c_str());
    return full;
}

std::string TorvoPGConnectionSettings::connectionDescription() const {
    Text database = this->database();
    Text hostname = this->hostname();
    return TextFormat::format("%s on %s",
                              present(database) ? database->c_str() : "Unknown database",
                              present(hostname) ? hostname->c_str() : "unknown hostname");
}

Text TorvoPGConnectionSettings::uniqueSessionCacheKey() const {
    Text database = this->database();
    Text hostname = this->hostname();
    if (!present(database) || !present(hostname)) {
        return std::nullopt;
    }
    Text port = this->port();
    std::string portPart =
        port == defaultPort ? "" : TextFormat::format(":%s", TextFormat::object(port));
    return TextFormat::format("%s@%s%s", database->c_str(), hostname->c_str(), portPart.c_str());
}
