#pragma once

#include "base/TextFormat.h"
#include "pgsession/AtomicProperty.h"

#include <string>

// The parameters of one PostgreSQL connection, each a text or missing, and the texts derived
// from them: the libpq keyword/value connection string, a description for log lines and a
// key naming the target. Only the SSL mode is checked; libpq judges the rest at connect time.
class TorvoPGConnectionSettings {
  public:
    static constexpr const char* defaultPort = "9566";
    // Where the default database password comes from; unset or empty means no password entry.
    static constexpr const char* passwordVariable = "TORVO_PG_PASSWORD";

    TorvoPGConnectionSettings();
    TorvoPGConnectionSettings(const TorvoPGConnectionSettings&) = delete;
    TorvoPGConnectionSettings& operator=(const TorvoPGConnectionSettings&) = delete;

    Text hostname() const { return hostname_.get(); }
    void setHostname(Text value) { hostname_.set(std::move(value)); }
    Text database() const { return database_.get(); }
    void setDatabase(Text value) { database_.set(std::move(value)); }
    Text user() const { return user_.get(); }
    void setUser(Text value) { user_.set(std::move(value)); }
    Text port() const { return port_.get(); }
    void setPort(Text value) { port_.set(std::move(value)); }
    Text password() const { return password_.get(); }
    void setPassword(Text value) { password_.set(std::move(value)); }
    Text timeout() const { return timeout_.get(); }
    void setTimeout(Text value) { timeout_.set(std::move(value)); }
    Text options() const { return options_.get(); }
    void setOptions(Text value) { options_.set(std::move(value)); }
    Text provisioningCode() const { return provisioningCode_.get(); }
    void setProvisioningCode(Text value) { provisioningCode_.set(std::move(value)); }
    Text databaseGUID() const { return databaseGUID_.get(); }
    void setDatabaseGUID(Text value) { databaseGUID_.set(std::move(value)); }

    Text sslmode() const { return sslmode_.get(); }
    // Stores only "disable", "allow", "prefer", "require", "verify-ca" or "verify-full";
    // anything else leaves the stored mode as it was.
    void setSslmode(const Text& value);

    // The connection string for PQconnectdb; logs it once without its password entry.
    std::string pgConnectionString() const;
    // "<database> on <host>", with "Unknown database" / "unknown hostname" for missing parts.
    std::string connectionDescription() const;
    // "<database>@<host>" plus ":<port>" unless the port is the default; missing without
    // a database or a host.
    Text uniqueSessionCacheKey() const;

    // A value as libpq's keyword/value syntax needs it: quote and backslash escaped, and
    // the whole enclosed in single quotes when it holds whitespace.
    static std::string quoted(const std::string& value);

  private:
    AtomicProperty<Text> sslmode_;
    AtomicProperty<Text> password_;
    AtomicProperty<Text> timeout_;
    AtomicProperty<Text> options_;
    AtomicProperty<Text> provisioningCode_;
    AtomicProperty<Text> hostname_;
    AtomicProperty<Text> databaseGUID_;
    AtomicProperty<Text> database_;
    AtomicProperty<Text> user_;
    AtomicProperty<Text> port_;
};
