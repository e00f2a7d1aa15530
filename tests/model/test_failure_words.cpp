// The failure classes' names: the record's vocabulary, read back by name.
#include "model/FailureWords.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// Checks the two name functions against one table, in both directions: failureClassName must give
// the text for a class, and failureClassNamed must give the class back from that text. A name
// changed in one function but not in the other fails here.
TEST(FailureClasses, NamesAreTheRecordVocabulary) {
    const std::vector<std::pair<FailureClass, std::string>> names = {
        {FailureClass::Dns, "dns"},
        {FailureClass::NoRoute, "no_route"},
        {FailureClass::LinkDown, "link_down"},
        {FailureClass::CellularNotAllowed, "cellular_not_allowed"},
        {FailureClass::Refused, "refused"},
        {FailureClass::Timeout, "timeout"},
        {FailureClass::Reset, "reset"},
        {FailureClass::Protocol, "protocol"},
        {FailureClass::HttpStatus, "http_status"},
        {FailureClass::Auth, "auth"},
        {FailureClass::Database, "database"},
        {FailureClass::Query, "query"},
        {FailureClass::Lost, "lost"},
        {FailureClass::ServerBusy, "server_busy"},
        {FailureClass::ServerUnavailable, "server_unavailable"},
        {FailureClass::Other, "other"},
    };
    for (const auto& [failure, name] : names) {
        EXPECT_EQ(failureClassName(failure), name);
        EXPECT_EQ(failureClassNamed(name), failure);
    }
    // An unknown name reads back as no class, not as Other, so a caller can tell the two apart.
    EXPECT_EQ(failureClassNamed("nonsense"), std::nullopt);
}
