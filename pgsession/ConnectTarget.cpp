#include "pgsession/ConnectTarget.h"

#include "base/TextFormat.h"
#include "pgsession/PasswordFile.h"
#include "pgsession/ServerConnector.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <memory>

namespace {

// Where libpq meets the relay.
constexpr const char* relayAddress = "127.0.0.1";
// Given to libpq as its password file once the session has read the real one: a path below a
// character device names no file, so libpq never looks a password up with the relay's port.
constexpr const char* noPasswordFile = "/dev/null/";

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// An integer as libpq reads one: blanks around it allowed, nothing else.
std::optional<int> parseInteger(const char* text) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
    }
    if (*end != '\0') {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

ConnectTarget::ConnectTarget(const std::string& conninfo) {
    char* parseError = nullptr;
    Options given(PQconninfoParse(conninfo.c_str(), &parseError), PQconninfoFree);
    if (!given) {
        error_ = parseError ? parseError : "out of memory\n";
        PQfreemem(parseError);
        return;
    }
    for (PQconninfoOption* option = given.get(); option->keyword; ++option) {
        if (option->val) {
            given_.emplace_back(option->keyword, option->val);
        }
    }
    // What libpq would use: the string's value, else its default (the environment's first).
    Options defaults(PQconndefaults(), PQconninfoFree);
    auto value = [&given, &defaults](const char* keyword) {
        for (const Options* options : {&given, &defaults}) {
            for (PQconninfoOption* option = options->get(); option && option->keyword; ++option) {
                if (std::strcmp(option->keyword, keyword) == 0 && option->val && *option->val) {
                    return std::string(option->val);
                }
            }
        }
        return std::string();
    };
    host_ = value("host");
    hostaddr_ = value("hostaddr");
    port_ = value("port");
    user_ = value("user");
    database_ = value("dbname");
    if (database_.empty()) {
        database_ = user_;
    }
    for (const char* keyword : {"connect_timeout", "port"}) {
        std::string text = value(keyword);
        std::optional<int> number = text.empty() ? 0 : parseInteger(text.c_str());
        if (!number) {
            // What libpq's own connect says of such a value.
            error_ =
                TextFormat::format("invalid integer value \"%s\" for connection option \"%s\"\n",
                                   text.c_str(), keyword);
            return;
        }
        if (std::strcmp(keyword, "connect_timeout") == 0 && *number > 0) {
            limit_ = *number < 2 ? 2.0 : *number;
        }
    }
    connectDeadline_ = Deadline::after(limit_);
    for (const std::string* list : {&host_, &hostaddr_, &port_}) {
        if (list->find(',') != std::string::npos) {
            error_ = "a connection string with a list of hosts or ports is not supported; "
                     "name one server\n";
            return;
        }
    }
    bool socketPath = hostaddr_.empty() && (host_.empty() || host_[0] == '/' || host_[0] == '@');
    relayed_ = !socketPath;
    // What libpq would do, with the server's port in place of the relay's: the connection
    // string's password, else PGPASSWORD (both are value("password")), else the file.
    if (relayed_ && value("password").empty()) {
        passfile_ = PasswordFile::path(value("passfile"));
        filePassword_ = PasswordFile::lookup(passfile_, {shownHost(), port_, database_, user_},
                                             connectDeadline_);
    }
}

std::optional<std::string> ConnectTarget::passwordFile() const {
    return filePassword_ ? std::optional(passfile_) : std::nullopt;
}

std::string ConnectTarget::identity() const {
    return ServerConnector::identity(host_, address_, port_);
}

std::vector<ConnectTarget::Option> ConnectTarget::relayOptions(uint16_t relayPort) const {
    std::vector<Option> options{
        {"host", shownHost()}, {"hostaddr", relayAddress}, {"port", std::to_string(relayPort)}};
    bool fromFile = !passfile_.empty();
    if (fromFile) {
        options.emplace_back("passfile", noPasswordFile);
        if (filePassword_) {
            options.emplace_back("password", *filePassword_);
        }
    }
    for (const auto& [keyword, value] : given_) {
        bool replaced = keyword == "host" || keyword == "hostaddr" || keyword == "port" ||
                        (fromFile && (keyword == "passfile" || keyword == "password"));
        if (!replaced) {
            options.emplace_back(keyword, value);
        }
    }
    return options;
}

std::string ConnectTarget::serverText(std::string text, uint16_t relayPort) const {
    // libpq 15 names the address it was given (the relay's) alone; with the host too, where
    // they differ, in other versions.
    std::string port = std::to_string(relayPort);
    std::string server = identity();
    for (const std::string& relayed :
         {ServerConnector::identity(relayAddress, relayAddress, port),
          ServerConnector::identity(shownHost(), relayAddress, port)}) {
        for (size_t at = text.find(relayed); at != std::string::npos;
             at = text.find(relayed, at + server.size())) {
            text.replace(at, relayed.size(), server);
        }
    }
    return text;
}
