#include "pgsession/PasswordFile.h"

#include "base/FileDescriptor.h"
#include "base/SystemLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Takes the first field off line when it matches value. libpq's rule: an unescaped colon ends
// the field only once all of value has matched; before that it is compared like any character.
bool takeField(std::string_view& line, std::string_view value) {
    if (line.starts_with("*:")) {
        line.remove_prefix(2);
        return true;
    }
    size_t matched = 0;
    for (size_t at = 0; at < line.size(); ++at) {
        bool escaped = line[at] == '\\';
        if (escaped && ++at == line.size()) {
            return false;
        }
        if (line[at] == ':' && !escaped && matched == value.size()) {
            line.remove_prefix(at + 1);
            return true;
        }
        if (matched == value.size() || line[at] != value[matched]) {
            return false;
        }
        ++matched;
    }
    return false;
}

// The password field: up to an unescaped colon, each backslash dropped before the character
// it escapes (a backslash at the very end stays).
std::string passwordOf(std::string_view rest) {
    std::string password;
    for (size_t at = 0; at < rest.size() && rest[at] != ':'; ++at) {
        if (rest[at] == '\\' && at + 1 < rest.size()) {
            ++at;
        }
        password.push_back(rest[at]);
    }
    return password;
}

std::optional<std::string> passwordOn(std::string_view line, const PasswordFile::Key& key) {
    while (line.ends_with('\n') || line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.empty() || line.starts_with('#')) {
        return std::nullopt;
    }
    for (const std::string* value : {&key.host, &key.port, &key.database, &key.user}) {
        if (!takeField(line, *value)) {
            return std::nullopt;
        }
    }
    return passwordOf(line);
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return "";
    }
    return found->pw_dir;
}

} // namespace

std::string PasswordFile::path(const std::string& passfile) {
    if (!passfile.empty()) {
        return passfile;
    }
    std::string home = homeFolder();
    return home.empty() ? "" : home + "/.pgpass";
}

std::optional<std::string> PasswordFile::lookup(const std::string& path, const Key& key) {
    // libpq asks no file without a database and a user.
    if (path.empty() || key.database.empty() || key.user.empty()) {
        return std::nullopt;
    }
    // Opened without waiting, so that a FIFO in the file's place cannot hold the caller; the
    // checks are made on what was opened.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.valid() ? ::fstat(file.get(), &status) != 0 : ::stat(path.c_str(), &status) != 0) {
        return std::nullopt; // missing: nothing to say, as libpq says nothing
    }
    if (!S_ISREG(status.st_mode)) {
        SystemLog::log("WARNING: password file \"%s\" is not a plain file", path.c_str());
        return std::nullopt;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        SystemLog::log("WARNING: password file \"%s\" has group or world access; permissions "
                       "should be u=rw (0600) or less",
                       path.c_str());
        return std::nullopt;
    }
    std::string pending;
    char buffer[4096];
    for (ssize_t n; file.valid() && (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (auto password =
                    passwordOn(std::string_view(pending).substr(start, end - start), key)) {
                return password;
            }
        }
        pending.erase(0, start);
    }
    return passwordOn(pending, key); // the last line, without a line break
}
