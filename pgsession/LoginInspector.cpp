#include "pgsession/LoginInspector.h"

#include "base/TextCut.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

constexpr uint32_t cleartextPasswordRequest = 3;
constexpr uint32_t saslContinue = 11;
// Enough for any count that fits in 64 bits, with room for the marker.
constexpr size_t shownCount = 64;

uint32_t bigEndian(std::string_view bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

} // namespace

bool LoginInspector::knownType(char type) {
    switch (type) {
    case 'R': // authentication request
    case 'E': // error
    case 'N': // notice
    case 'S': // parameter status
    case 'K': // backend key data
    case 'v': // protocol version negotiation
    case 'Z': // ready for query
        return true;
    default:
        return false;
    }
}

LoginInspector::Verdict LoginInspector::feed(std::string_view bytes) {
    if (verdict_ == Verdict::LoggedIn) {
        released_.append(bytes);
        return verdict_;
    }
    while (verdict_ == Verdict::Continue && !bytes.empty()) {
        // The header first, so that a bad type or length is refused before its body is held.
        if (pending_.size() < 5) {
            size_t take = std::min(bytes.size(), 5 - pending_.size());
            pending_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (!knownType(pending_[0])) {
                verdict_ = Verdict::NotPostgres;
                break;
            }
            if (pending_.size() < 5) {
                break;
            }
            uint32_t length = bigEndian(std::string_view(pending_).substr(1));
            if (length < 4 || length > largestMessage) {
                verdict_ = Verdict::NotPostgres;
                break;
            }
        }
        size_t whole = 1 + static_cast<size_t>(bigEndian(std::string_view(pending_).substr(1)));
        size_t take = std::min(bytes.size(), whole - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() < whole) {
            break;
        }
        verdict_ = judge(pending_[0], std::string_view(pending_).substr(5));
        if (verdict_ == Verdict::Continue || verdict_ == Verdict::LoggedIn) {
            released_ += pending_;
        }
        pending_.clear();
    }
    if (verdict_ == Verdict::LoggedIn) {
        released_.append(bytes);
    }
    return verdict_;
}

std::string LoginInspector::releasable() {
    return std::exchange(released_, std::string());
}

LoginInspector::Verdict LoginInspector::judge(char type, std::string_view body) {
    switch (type) {
    case 'Z':
        return Verdict::LoggedIn;
    case 'E':
        sqlstate_ = errorCode(body);
        return Verdict::Continue;
    case 'R':
        break;
    default:
        return Verdict::Continue;
    }
    if (body.size() < 4) {
        return Verdict::NotPostgres;
    }
    authenticationAsked_ = true;
    uint32_t request = bigEndian(body);
    if (request == cleartextPasswordRequest) {
        return Verdict::Cleartext;
    }
    if (request == saslContinue) {
        iterationText_ = TextCut::cut(scramIterationText(body.substr(4)).value_or(""), shownCount);
        if (scramIterations(body.substr(4)) > largestIterationCount) {
            return Verdict::TooManyRounds;
        }
    }
    return Verdict::Continue;
}

std::optional<std::string_view> LoginInspector::scramIterationText(std::string_view message) {
    // Attributes are "x=value" separated by commas: r=nonce,s=salt,i=count
    for (size_t at = 0; at <= message.size();) {
        size_t end = message.find(',', at);
        if (end == std::string_view::npos) {
            end = message.size();
        }
        std::string_view attribute = message.substr(at, end - at);
        if (attribute.starts_with("i=")) {
            return attribute.substr(2);
        }
        at = end + 1;
    }
    return std::nullopt;
}

uint32_t LoginInspector::scramIterations(std::string_view message) {
    std::optional<std::string_view> text = scramIterationText(message);
    if (!text) {
        return 0;
    }
    std::string_view digits = *text;
    // Plain digits only: libpq reads the count with strtol, which also takes blanks and signs,
    // and keeps it in an int; anything else is counted as too many.
    uint32_t value = 0;
    auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    bool plain = !digits.empty() && error == std::errc() && rest == digits.data() + digits.size();
    return plain ? value : UINT32_MAX;
}

std::string LoginInspector::errorCode(std::string_view body) {
    // Fields: a code byte and a NUL-terminated text each, ended by a NUL.
    for (size_t at = 0; at < body.size() && body[at] != '\0';) {
        size_t end = body.find('\0', at);
        if (end == std::string_view::npos) {
            break;
        }
        if (body[at] == 'C') {
            return std::string(body.substr(at + 1, end - at - 1));
        }
        at = end + 1;
    }
    return "";
}
