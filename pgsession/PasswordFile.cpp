#include "pgsession/PasswordFile.h"

#include "base/FileDescriptor.h"
#include "base/SystemLog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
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

std::optional<std::string> PasswordFile::lookup(const std::string& path, const Key& key,
                                                const Deadline& deadline) {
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
    if (status.st_size > largestFile) {
        SystemLog::log("WARNING: password file \"%s\" is larger than %lld MiB; it is ignored",
                       path.c_str(), largestFile >> 20);
        return std::nullopt;
    }
    // Once through, each byte looked at once: the line so far is kept, never searched again.
    std::string line;
    bool overlong = false; // the current line passed longestLine: skipped up to its end
    bool toldOverlong = false;
    std::string buffer(64 * 1024, '\0');
    long long total = 0;
    for (;;) {
        if (deadline.expired()) {
            SystemLog::log("WARNING: password file \"%s\" was not read within the connection's "
                           "time limit; it is ignored",
                           path.c_str());
            return std::nullopt;
        }
        ssize_t n = file.valid() ? ::read(file.get(), buffer.data(), buffer.size()) : 0;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // A file that grows while it is read (or says it has no size, as /proc's do).
        if ((total += n) > largestFile) {
            SystemLog::log("WARNING: password file \"%s\" is larger than %lld MiB; it is ignored",
                           path.c_str(), largestFile >> 20);
            return std::nullopt;
        }
        std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        for (;;) {
            size_t end = chunk.find('\n');
            std::string_view piece = chunk.substr(0, end);
            if (!overlong && line.size() + piece.size() > longestLine) {
                overlong = true;
                line.clear();
                if (!std::exchange(toldOverlong, true)) {
                    SystemLog::log("WARNING: password file \"%s\" has a line longer than %zu KiB; "
                                   "the line is ignored",
                                   path.c_str(), longestLine >> 10);
                }
            }
            if (!overlong) {
                line.append(piece);
            }
            if (end == std::string_view::npos) {
                break;
            }
            if (!overlong) {
                if (auto password = passwordOn(line, key)) {
                    return password;
                }
            }
            line.clear();
            overlong = false;
            chunk.remove_prefix(end + 1);
        }
    }
    // The last line, without a line break.
    return overlong ? std::nullopt : passwordOn(line, key);
}
