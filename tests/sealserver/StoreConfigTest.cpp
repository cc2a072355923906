/*
 * Checks how the choice of store is read from JSON and from the command line, and the exact
 * messages for what is refused. JSON cases wrap a store section in an otherwise fixed
 * configuration and pass it to configFromJson(). Command line cases go through parseCommandLine()
 * and then resolveConfig(), which together decide whether the arguments make a usable
 * configuration. Nothing here connects to a database, so the hosts and paths need not exist.
 */
#include <gtest/gtest.h>

#include "core/OptionTable.h"
#include "sealserver/CommandLine.h"
#include "sealserver/ServerConfig.h"

using nlohmann::json;
using sealserver::ConfigError;
using sealserver::StoreConfig;

namespace {

// Only the store section differs between cases, so a difference in the outcome comes from that
// section.
json withStore(const json& store) {
    json config = json::parse(R"({"accounts": [{"name": "a", "apiKey": "k", "credentialSha256":
        "0000000000000000000000000000000000000000000000000000000000000000", "sourcesOfTruth": ["devledger"]}]})");
    config["store"] = store;
    return config;
}

// Returns a marker instead of throwing when the configuration is accepted, so a case that should
// be refused fails with a readable comparison. Exceptions of other types pass through and fail the
// test.
std::string errorOf(const json& store) {
    try {
        sealserver::configFromJson(withStore(store));
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(StoreConfig, TheStoreIsChosenByConfigurationAndItsConninfoNeverCarriesAPassword) {
    // An empty store section is enough to get SQLite.
    EXPECT_EQ(sealserver::configFromJson(withStore(json::object())).store.kind, StoreConfig::Kind::Sqlite);
    const auto postgres =
        sealserver::configFromJson(
            withStore(
                {{"kind", "postgresql"}, {"conninfo", "host=db dbname=seals user=sealer"}, {"pool", 4}}))
            .store;
    EXPECT_EQ(postgres.kind, StoreConfig::Kind::Postgresql);
    EXPECT_EQ(postgres.conninfo, "host=db dbname=seals user=sealer");
    EXPECT_EQ(postgres.pool, 4u);

    // One message for the three places where a conninfo can hold a password: the keyword form, the
    // user part of a URI and a URI's query parameter.
    const std::string password =
        "The store's conninfo carries a password; put it in the password file (PGPASSFILE) or a service file "
        "(PGSERVICEFILE) instead.";
    const struct {
        json store;
        std::string error;
    } refused[] = {
        {{{"kind", "postgresql"}, {"conninfo", "host=db password=hunter2"}}, password},
        {{{"kind", "postgresql"}, {"conninfo", "postgresql://sealer:hunter2@db/seals"}}, password},
        {{{"kind", "postgresql"}, {"conninfo", "postgresql://db/seals?password=hunter2"}}, password},
        {{{"kind", "postgresql"}}, "A PostgreSQL store needs a \"conninfo\" (or --store-conninfo)."},
        {{{"kind", "postgresql"}, {"conninfo", "host=db"}, {"pool", 0}},
         "The store's \"pool\" must lie in 1..256."},
        {{{"kind", "sqlite"}, {"conninfo", "host=db"}}, "A \"conninfo\" is for a PostgreSQL store only."},
        {{{"kind", "mysql"}}, "The store's \"kind\" is \"sqlite\" or \"postgresql\"."},
        {{{"kind", "postgresql"}, {"password", "x"}}, "\"store\" has the unknown member \"password\"."},
    };
    for (const auto& c : refused) {
        const std::string error = errorOf(c.store);
        EXPECT_EQ(error, c.error) << c.store.dump();
        // The message must not repeat the password, since errors tend to end up in logs.
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // The quote is left open, so the conninfo cannot be parsed at all. Just a fragment is
    // compared, which leaves the rest of the message free to change.
    EXPECT_NE(errorOf({{"kind", "postgresql"}, {"conninfo", "host='unclosed"}}).find("cannot be read"),
              std::string::npos);
}

TEST(StoreConfig, TheCommandLineChoosesPostgresqlAndTheJobsThatNeedIt) {
    // No kind is named here: giving --store-conninfo is what selects PostgreSQL.
    auto options = sealserver::parseCommandLine({"--data-dir", "/tmp/unused", "--store-conninfo",
                                                 "host=db dbname=seals", "--export-devledger", "out.jsonl"});
    const auto config = sealserver::resolveConfig(options);
    EXPECT_EQ(config.store.kind, StoreConfig::Kind::Postgresql);
    EXPECT_EQ(config.store.conninfo, "host=db dbname=seals");
    // The export is a job and not a setting, so it is looked up in the options and not in the
    // resolved configuration.
    EXPECT_EQ(options.exportDevLedger, "out.jsonl");

    // The "sqlite:" prefix is stripped and the bare path kept. This is parsed but not resolved,
    // which is why the missing --store-conninfo does not matter here, while the second case below
    // is refused for it.
    EXPECT_EQ(sealserver::parseCommandLine({"--store-migrate", "sqlite:/data/seals.sqlite"}).storeMigrate,
              "/data/seals.sqlite");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"--store-migrate", "/data/seals.sqlite"},
         "The value of the option --store-migrate is not valid. The store to copy is given as sqlite:PATH."},
        {{"--data-dir", "/tmp/unused", "--store-migrate", "sqlite:/data/seals.sqlite"},
         "--store-migrate copies into a PostgreSQL store; give --store-conninfo."},
        {{"--data-dir", "/tmp/unused", "--store-conninfo", "host=db password=hunter2"},
         "The store's conninfo carries a password; put it in the password file (PGPASSFILE) or a service "
         "file "
         "(PGSERVICEFILE) instead."},
    };
    for (const auto& c : refused) {
        // Both steps share one try block, because a case may be refused while parsing or while
        // resolving. Either exception type will do; the message decides.
        try {
            sealserver::resolveConfig(sealserver::parseCommandLine(c.args));
            // Without this, a case that throws nothing would pass unnoticed.
            ADD_FAILURE() << "accepted " << c.args.back();
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.what(), c.error);
        } catch (const OptionError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}
