/*
 * Builds hints from the settings file's owner and mode and from the form of the password the
 * service received, without opening the file or quoting the password. The file is looked at first,
 * even when there is no password. The checks do not exclude each other, so one call can return
 * several lines, and an empty list means that none applied.
 */
#include "terminal/ServiceSettings.h"

#include "base/TextFormat.h"

#include <sys/stat.h>

std::vector<std::string> ServiceSettings::problems(const std::string& path,
                                                   std::optional<std::string_view> password) {
    std::vector<std::string> lines;
    struct stat st {};
    // Unseen (its folder is root's alone, as installed) is as it should be.
    if (stat(path.c_str(), &st) == 0) {
        if (st.st_uid != 0) {
            lines.push_back(TextFormat::format("The settings file %s belongs to uid %u, not root: "
                                               "chown root:root %s",
                                               path.c_str(), static_cast<unsigned>(st.st_uid),
                                               path.c_str()));
        }
        // Any permission bit for group or others counts: 0640 leaves 040 and gets the hint, 0600
        // leaves 0.
        if ((st.st_mode & 077) != 0) {
            lines.push_back(TextFormat::format(
                "The settings file %s may be read by others (mode %04o) and may hold the "
                "database password: chmod 600 %s",
                path.c_str(), static_cast<unsigned>(st.st_mode & 07777), path.c_str()));
        }
    }
    // Besides having nothing to check, an empty value must stop here because front() and back()
    // below need at least one character.
    if (!password || password->empty()) {
        return lines;
    }
    const std::string_view value = *password;
    const char* where = "TORVO_PG_PASSWORD";
    if (value.find('\r') != std::string_view::npos) {
        lines.push_back(TextFormat::format(
            "%s holds a carriage return (a settings file with Windows line ends inside quotes?): "
            "if that is not part of the password, write it again with Unix line ends",
            where));
    }
    // The blank matters: "abc # note" gets the hint, "abc#1" does not.
    if (value.find(" #") != std::string_view::npos) {
        lines.push_back(TextFormat::format(
            "%s holds ' #': in %s a # after a value is part of the value, not a comment; if the "
            "rest is not part of the password, put the comment on a line of its own",
            where, file));
    }
    auto quote = [](char c) { return c == '"' || c == '\''; };
    if (quote(value.front()) || quote(value.back())) {
        lines.push_back(TextFormat::format("%s begins or ends with a quote, which is part of the "
                                           "password: if it is not, see how to quote a value at "
                                           "the top of %s",
                                           where, file));
    }
    return lines;
}
