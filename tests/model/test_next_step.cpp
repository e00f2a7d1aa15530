// The next step of each failure class: one sentence, the run's values filled in, and the same
// words in the man page, the field guide and the alert rules.
#include "model/FailureWords.h"
#include "model/NextStep.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>

// Holds the next-step sentences to three things: their shape for each class, their exact text for
// chosen runs, and their agreement with the shipped documents. NextStep::text does the filling
// throughout; the tests differ in the values they hand it, from real addresses to markup such as
// *host*. A reworded sentence therefore has to change in the man page and the field guide as well,
// while the alert rules must stay free of the wording.
TEST(NextSteps, EveryClassHasOneSentenceWithEveryPlaceholderKnown) {
    const NextStep::Values all{"10.0.0.5", "9567", "wlan0", "192.168.1.5", "10.0.0.1", ""};
    // The cast covers the whole enumeration as long as its values run from 0 without gaps and
    // Other stays last. A class placed after Other would be skipped.
    for (int c = 0; c <= static_cast<int>(FailureClass::Other); ++c) {
        auto failure = static_cast<FailureClass>(c);
        SCOPED_TRACE(failureClassName(failure));
        // The words the values call for: a firewall or neighbour that is not the host's own.
        std::string_view words = failureClassNextStep(failure, NextStep::variant(failure, all));
        EXPECT_GE(words.size(), 40u) << "a sentence a field engineer can act on";
        EXPECT_NE(words.find(": "), std::string_view::npos) << "what is wrong: what to check";
        for (const NextStep::Values& values : {all, NextStep::Values{}}) {
            std::string text = NextStep::text(failure, values);
            EXPECT_EQ(text.find_first_of("{}[]"), std::string::npos) << text;
            EXPECT_EQ(text.find("  "), std::string::npos) << text;
            EXPECT_EQ(text.find(" :"), std::string::npos) << text;
            EXPECT_EQ(text.find("(null)"), std::string::npos) << text;
            EXPECT_NE(text.back(), '.') << text;
        }
        // Each value the run knows lands in the words where they use it, and only there.
        std::string filled = NextStep::text(failure, all);
        // The role, database and password variable are not among the values passed in, so the text
        // has to supply them itself. The sample values must stay distinct, and none may contain
        // another, or a search for one would hit the other.
        for (const auto& [placeholder, value] :
             {std::pair{"{host}", "10.0.0.5"}, std::pair{"{port}", "9567"},
              std::pair{"{interface}", "wlan0"}, std::pair{"{source}", "192.168.1.5"},
              std::pair{"{hop}", "10.0.0.1"}, std::pair{"{role}", "torvo_admin"},
              std::pair{"{database}", "kbtdata_zel_voting"},
              std::pair{"{password_variable}", "TORVO_PG_PASSWORD"}}) {
            // Comparing two booleans catches both errors: a placeholder whose value is missing
            // from the text, and a value that appears though the words have no place for it. This
            // needs the words of the same variant that the text was built from.
            EXPECT_EQ(words.find(placeholder) != std::string_view::npos,
                      filled.find(value) != std::string::npos)
                << placeholder;
        }
    }
}

TEST(NextSteps, ValuesFromTheRunFillTheWords) {
    struct Case {
        const char* name;
        FailureClass failure;
        NextStep::Values values;
        std::string expected;
    };
    // NextStep::of takes the probe, host, interface and source. The probe decides the port:
    // "select" gives 9567 and "http" gives 80. An empty source removes its phrase, and an empty
    // host reads as "the test host". In the last case the escape byte goes but its printable rest
    // "[31m" stays, the newline becomes one space, and the control characters at the end leave
    // nothing.
    const Case cases[] = {
        {"login denied, the address known", FailureClass::LoginDenied,
         NextStep::of("select", "10.0.0.5", "wlan0", "192.168.1.5"),
         "The server does not admit torvo_admin from 192.168.1.5: its pg_hba.conf needs an entry "
         "for this device's address, and the role needs LOGIN"},
        {"login denied, no address read", FailureClass::LoginDenied,
         NextStep::of("select", "10.0.0.5", "", ""),
         "The server does not admit torvo_admin: its pg_hba.conf needs an entry for this "
         "device's address, and the role needs LOGIN"},
        {"no route", FailureClass::NoRoute, NextStep::of("reachability", "10.1.2.3", "", ""),
         "This device has no route to 10.1.2.3: check the Wi-Fi or cable, and the VPN"},
        {"refused, the database port", FailureClass::Refused,
         NextStep::of("select", "10.0.0.5", "lo", "127.0.0.1"),
         "Nothing on 10.0.0.5 accepts connections on port 9567: start the server there, or open "
         "the port in its firewall"},
        {"refused, the web port", FailureClass::Refused, NextStep::of("http", "10.0.0.5", "", ""),
         "Nothing on 10.0.0.5 accepts connections on port 80: start the server there, or open "
         "the port in its firewall"},
        {"link down, its interface", FailureClass::LinkDown,
         NextStep::of("reachability", "10.0.0.5", "wlan0", ""),
         "The link wlan0 to 10.0.0.5 is down: check the cable or the Wi-Fi connection, or bring "
         "the link up"},
        {"timeout, from the device's address", FailureClass::Timeout,
         NextStep::of("http", "10.0.0.5", "eth0", "192.168.1.5"),
         "No answer from 10.0.0.5 on port 80 in time: check that the server is up and not "
         "overloaded, and that no firewall drops packets from 192.168.1.5"},
        {"password rejected", FailureClass::Auth, NextStep::of("select", "10.0.0.5", "", ""),
         "The server rejects the password of torvo_admin: set the right one in "
         "TORVO_PG_PASSWORD"},
        {"no host known", FailureClass::NoRoute, NextStep::of("reachability", "", "", ""),
         "This device has no route to the test host: check the Wi-Fi or cable, and the VPN"},
        {"values cleaned", FailureClass::Other,
         NextStep::of("http", "10.0.0.5", "\x1b[31mwl\nan0", "192.168.1.5\r\x07"),
         "Something else failed: read the detail for the library's words, and check the route "
         "to 10.0.0.5 over [31mwl an0 from 192.168.1.5 and any firewall in between"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextStep::text(c.failure, c.values), c.expected);
    }
}

TEST(NextSteps, ManPageFieldGuideAndAlertRulesSayTheTablesWords) {
    auto read = [](const char* path) {
        std::ifstream file(std::string(NETCHECK_SOURCE_DIR) + "/" + path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string man = read("packaging/netcheck.1.in");
    const std::string guide = read("docs/field-guide.md");
    const std::string alerts = read("packaging/examples/netcheck-alerts.yml");
    // A file that cannot be opened reads as an empty string, so this stops the test before the
    // searches report a failure for each class.
    ASSERT_FALSE(man.empty() || guide.empty() || alerts.empty());
    // Each names what the run fills in its own way. The alert rules hold none of the words:
    // they take each next step from the device, as netcheck said it (netcheck_next_step_info).
    auto named = [](const std::string& open, const std::string& close) {
        // Fills each value with its own name in the document's markup, so the man page is searched
        // for \fIhost\fP and the guide for *host*.
        return NextStep::Values{open + "host" + close,      open + "port" + close,
                                open + "interface" + close, open + "source" + close,
                                open + "hop" + close,       ""};
    };
    // The manual gives both probes' ports: it speaks of every mode at once.
    NextStep::Values inMan = named("\\fI", "\\fP");
    inMan.port = "80 or 9567";
    const NextStep::Values inGuide = named("*", "*");
    const NextStep::Values inAlerts{"{{ $host }}", "", "", "", "", ""};
    EXPECT_NE(alerts.find("netcheck_next_step_info{device=%q, mode=%q, failure=%q}"),
              std::string::npos);
    for (int c = 0; c <= static_cast<int>(FailureClass::Other); ++c) {
        auto failure = static_cast<FailureClass>(c);
        std::string name(failureClassName(failure));
        SCOPED_TRACE(name);
        std::string entry = ".TP\n.B " + name + "\n";
        size_t at = man.find(entry);
        EXPECT_NE(at, std::string::npos) << "no FAILURE CLASSES entry";
        std::string line = "\n.br\nNext step: " + NextStep::text(failure, inMan) + "\n";
        // The search for the next .TP starts after this entry's own, which would otherwise be
        // found at once and leave an empty entry. For the last entry it finds none, and the entry
        // runs to the end of the file.
        size_t end = at == std::string::npos ? at : man.find(".TP", at + entry.size());
        // With no entry, both positions are npos: the start becomes 0 and the length 0, so the
        // search fails as an ordinary expectation. Passing npos to substr as the start would throw
        // instead.
        EXPECT_NE(man.substr(at == std::string::npos ? 0 : at, end - at).find(line),
                  std::string::npos)
            << "the man page's entry needs:" << line;

        size_t row = guide.find("\n| `" + name + "` |");
        size_t rowEnd = guide.find('\n', row + 1);
        // The leading and closing bars make the sentence the whole last cell of the row, not
        // merely the end of a longer one.
        std::string step = " | " + NextStep::text(failure, inGuide) + " |";
        // The test for npos must come first, since substr would throw on a row that was not found.
        EXPECT_TRUE(row != std::string::npos && guide.substr(row, rowEnd - row).ends_with(step))
            << "the field guide's failure-class row needs to end with:" << step;

        std::string words = NextStep::text(failure, inAlerts);
        // Takes the part after the first colon, what to check, because that is the same whatever
        // host the alert names. A sentence without a colon would be taken whole, as npos + 1 wraps
        // to 0.
        std::string copied = words.substr(words.find(':') + 1);
        EXPECT_EQ(alerts.find(copied), std::string::npos)
            << "the alert rules copy the next step's words:\n"
            << copied;
        // The quotes limit this to a class written out as a label value; a plain word such as
        // timeout may still appear in the rules.
        EXPECT_EQ(alerts.find("\"" + name + "\""), std::string::npos)
            << "the alert rules name the class " << name;
    }
}
