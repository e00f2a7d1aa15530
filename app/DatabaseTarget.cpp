#include "DatabaseTarget.h"

#include "ProbeModes.h"

std::shared_ptr<TorvoPGConnectionSettings> DatabaseTarget::settings(const std::string& host) {
    auto settings = std::make_shared<TorvoPGConnectionSettings>();
    settings->setHostname(host);
    settings->setPort(ProbeModes::selectPort);
    settings->setDatabase(ProbeModes::selectDatabase);
    settings->setSslmode("disable");
    settings->setTimeout(std::to_string(ProbeModes::selectLimitSeconds));
    return settings;
}

FailureClass DatabaseTarget::failureClass(TorvoPGSession::Failure failure) {
    using F = TorvoPGSession::Failure;
    switch (failure) {
    case F::Dns:
        return FailureClass::Dns;
    case F::Refused:
        return FailureClass::Refused;
    case F::NoRoute:
        return FailureClass::NoRoute;
    case F::NetworkDown:
        return FailureClass::LinkDown;
    case F::Timeout:
        return FailureClass::Timeout;
    case F::Reset:
        return FailureClass::Reset;
    case F::Protocol:
        return FailureClass::Protocol;
    case F::Auth:
        return FailureClass::Auth;
    case F::LoginDenied:
        return FailureClass::LoginDenied;
    case F::NoPassword:
        return FailureClass::NoPassword;
    case F::InsecureAuth:
        return FailureClass::InsecureAuth;
    case F::Database:
        return FailureClass::Database;
    case F::Query:
        return FailureClass::Query;
    case F::Lost:
        return FailureClass::Lost;
    case F::None:
    case F::Other:
        break;
    }
    return FailureClass::Other;
}
