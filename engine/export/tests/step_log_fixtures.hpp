// Small fixtures of the edited export's tests: a source file, its log, the overlay and pass.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "step_log/base.hpp"
#include "step_log/overlay.hpp"
#include "step_log/pass.hpp"
#include "step_log/source.hpp"
#include "tessik/export/step_log.hpp"

namespace step_log_fixtures {

using namespace tessik::exporter::step_log;

// Wraps data records in a minimal STEP file. The closing ENDSEC follows directly after the
// records, so they should end with a line break, and the schema name goes in without quotes of its
// own.
inline std::string ifc(const std::string& schema, const std::string& records) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('a','b',(''),(''),"
           "'','','');\nFILE_SCHEMA(('" +
           schema + "'));\nENDSEC;\nDATA;\n" + records + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The first two texts must be JSON arrays. A non-empty extra has to start with a comma, since it
// is placed right before the closing brace.
inline MutationLog log_of(const std::string& mutations, const std::string& new_entities = "[]",
                          const std::string& extra = "") {
    auto log = MutationLog::from_json(R"({"mutations":)" + mutations + R"(,"newEntities":)" +
                                      new_entities + extra + "}");
    // An ASSERT macro needs a function returning void, so a bad log is reported with EXPECT and
    // the test goes on with an empty one.
    EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().message);
    return log ? std::move(*log) : MutationLog{};
}

// Holds everything one pass borrows, in the order it must outlive it.
struct World {
    // Members are initialised in declaration order, so the bytes must stand before the source that
    // is indexed from them.
    std::string file;
    Source source;
    std::unique_ptr<BaseSets> base;
    std::unique_ptr<Pass> pass;

    World(std::string bytes, const MutationLog& log)
        : file(std::move(bytes)), source(Source::index(file)) {
        std::unordered_set<std::uint32_t> touched;
        // The base sets are given just the entities that mutations name.
        for (const auto& m : log.mutations) touched.insert(m.entity_id);
        base = std::make_unique<BaseSets>(source, touched);
        auto overlay = replay(log.mutations, log.new_entities, *base);
        EXPECT_TRUE(overlay.has_value()) << (overlay ? "" : overlay.error());
        // When the replay fails, the pass is still built, on an empty overlay, so a test can
        // dereference it after the reported failure.
        pass =
            std::make_unique<Pass>(source, tessik::exporter::step_log::attrs::schema_family(file),
                                   overlay ? std::move(*overlay) : Overlay{});
    }
};

} // namespace step_log_fixtures
