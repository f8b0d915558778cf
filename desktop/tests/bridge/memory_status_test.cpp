// Memory figures from the kernel's text files: the meminfo and statm readers on fixed texts, the
// reply of `memory_status`, and the live figures of this machine.
#include "bridge/ipc/dispatcher.hpp"
#include "base/memory/memory.hpp"
#include "bridge/memory_commands/memory_commands.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>

namespace quovix {
namespace {

using memory::MemoryStatus;
using U64 = std::optional<std::uint64_t>;

constexpr std::uint64_t KiB = 1024;
// Doubles as the value a resident size takes when its byte count does not fit in 64 bits.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// The key must stand at the start of a line with a colon right after it, and the first such line
// decides, even when its value is unusable.
TEST(MemoryQuery, ReadsTheFirstLineOfTheKeyInKibibytes) {
    struct Case {
        const char* text;
        const char* key;
        U64 expected;
    };
    // The number is multiplied by 1024, and an overflow yields nothing instead of a wrapped
    // figure: 2^54 times 1024 is 2^64, one more than the type holds. One plus sign is accepted,
    // and so are tabs, a carriage return and a missing final newline.
    const Case cases[] = {
        {"MemTotal:       16384 kB\nMemFree: 1 kB\n", "MemTotal", 16384 * KiB},
        {"MemFree: 1 kB\nMemTotal: 2 kB\n", "MemTotal", 2 * KiB},
        // A key that merely begins with the wanted one is skipped for the real line after it.
        {"MemTotalX: 5 kB\nMemTotal: 7 kB\n", "MemTotal", 7 * KiB},
        {"MemTotal 5 kB\nMemTotal: 7 kB\n", "MemTotal", 7 * KiB},
        {"MemTotal: 3 kB\nMemTotal: 9 kB\n", "MemTotal", 3 * KiB},
        {"MemTotal:\t 42\t kB\r\nSwapFree: 1 kB\r\n", "MemTotal", 42 * KiB},
        {"MemTotal: +8 kB\n", "MemTotal", 8 * KiB},
        {"MemTotal: 0 kB", "MemTotal", 0},
        // No usable value: nothing, and no later line is tried.
        {"MemTotal:\nMemTotal: 7 kB\n", "MemTotal", std::nullopt},
        {"MemTotal: -8 kB\n", "MemTotal", std::nullopt},
        {"MemTotal: 8x kB\n", "MemTotal", std::nullopt},
        {"MemTotal: ++8 kB\n", "MemTotal", std::nullopt},
        {"MemTotal: 18446744073709551616 kB\n", "MemTotal", std::nullopt}, // 2^64
        {"MemTotal: 18014398509481984 kB\n", "MemTotal", std::nullopt},    // 2^54 KiB
        {"MemFree: 1 kB\n", "MemTotal", std::nullopt},
        {"", "MemTotal", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(memory::query(c.text, c.key), c.expected) << c.text;
}

// The commit figures are the physical ones plus swap. A missing swap line counts as zero, but a
// missing memory line makes the sums built on it null.
TEST(MemoryStatus, CombinesMemoryAndSwap) {
    struct Case {
        const char* name;
        // No value means the file could not be read; an empty string is a file with no lines. Both
        // end with every figure null.
        std::optional<std::string> meminfo;
        MemoryStatus expected;
    };
    // The expected values run in the order availCommit, totalCommit, availPhys, totalPhys,
    // commitGrowth. In the first case 500 + 100 gives 600 and 1000 + 200 gives 1200; the 10 kB of
    // MemFree enter neither sum.
    const Case cases[] = {
        {"all four",
         "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 500 kB\nSwapTotal: 200 kB\n"
         "SwapFree: 100 kB\n",
         {600 * KiB, 1200 * KiB, 500 * KiB, 1000 * KiB, std::nullopt}},
        {"no SwapFree: availCommit is availPhys",
         "MemTotal: 1000 kB\nMemAvailable: 500 kB\nSwapTotal: 200 kB\n",
         {500 * KiB, 1200 * KiB, 500 * KiB, 1000 * KiB, std::nullopt}},
        {"no swap lines at all",
         "MemTotal: 1000 kB\nMemAvailable: 500 kB\n",
         {500 * KiB, 1000 * KiB, 500 * KiB, 1000 * KiB, std::nullopt}},
        {"no MemAvailable (old kernels): both available figures null",
         "MemTotal: 1000 kB\nMemFree: 400 kB\nSwapTotal: 200 kB\nSwapFree: 100 kB\n",
         {std::nullopt, 1200 * KiB, std::nullopt, 1000 * KiB, std::nullopt}},
        {"no MemTotal: both totals null",
         "MemAvailable: 500 kB\nSwapTotal: 200 kB\nSwapFree: 100 kB\n",
         {600 * KiB, std::nullopt, 500 * KiB, std::nullopt, std::nullopt}},
        {"unreadable file", std::nullopt, {}},
        {"empty file", std::string(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory::status_from_meminfo(c.meminfo), c.expected) << c.name;
}

// Pages count as 4096 bytes, so 250 pages give 1,024,000.
TEST(MemoryResident, ReadsTheSecondFieldOfStatmInPages) {
    struct Case {
        const char* text;
        U64 expected;
    };
    // Overflow is handled in two ways. A page count that fits in 64 bits but whose bytes do not
    // becomes MAX: 2^52 pages are 2^64 bytes, while 2^52 - 1 pages still fit exactly. A count that
    // does not fit in 64 bits itself is malformed and gives nothing.
    const Case cases[] = {
        {"1000 250 30 4 0 90 0\n", 1'024'000},
        {"  1000\t250\n", 1'024'000},
        {"1000 +2", 8192},
        {"1000 0", 0},
        {"1 4503599627370495", std::uint64_t{4503599627370495} * 4096}, // 2^52 - 1
        {"1 4503599627370496", MAX},                                    // 2^52: saturates
        {"1 18446744073709551615", MAX},
        {"1 18446744073709551616", std::nullopt}, // beyond 64 bits is malformed
        {"1000", std::nullopt},
        {"1000 25x", std::nullopt},
        {"1000 -1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory::resident_from_statm(c.text), c.expected) << c.text;
}

TEST(MemoryStatus, ReplyHasTheFiveKeysInOrderWithNulls) {
    // The whole text is compared, so key order, spacing and the null for an absent figure are all
    // fixed.
    EXPECT_EQ(memory::to_json({600, 1200, 500, 1000, std::nullopt}),
              R"({"availCommit":600,"totalCommit":1200,"availPhys":500,"totalPhys":1000,)"
              R"("commitGrowth":null})");
    EXPECT_EQ(memory::to_json({}),
              R"({"availCommit":null,"totalCommit":null,"availPhys":null,"totalPhys":null,)"
              R"("commitGrowth":null})");
    // The first 36 characters reach just past the comma after the 20 digits, which shows that the
    // largest value is written in full and not rounded through a double.
    EXPECT_EQ(memory::to_json({MAX, MAX, 0, 0, std::nullopt}).substr(0, 36),
              R"({"availCommit":18446744073709551615,)");
}

TEST(MemoryStatus, ThisMachineHasFigures) {
    const MemoryStatus status = memory::memory_status();
    // These two are assertions because the checks below dereference the values.
    ASSERT_TRUE(status.total_phys.has_value());
    ASSERT_TRUE(status.avail_phys.has_value()); // every kernel since 3.14
    EXPECT_GT(*status.total_phys, 0u);
    EXPECT_LE(*status.avail_phys, *status.total_phys);
    // Swap is only ever added to physical memory, so the two are equal on a machine without swap.
    EXPECT_GE(*status.total_commit, *status.total_phys);
    EXPECT_FALSE(status.commit_growth.has_value());
    const auto resident = memory::process_resident_bytes();
    ASSERT_TRUE(resident.has_value());
    EXPECT_GT(*resident, 0u);
    // The figure is a page count times 4096, so it can have no remainder.
    EXPECT_EQ(*resident % 4096, 0u);
}

TEST(MemoryStatus, TheCommandRepliesTheFiguresAsAnObject) {
    shell::TestShell shell;
    shell.install_main_poster();
    ipc::Dispatcher dispatcher;
    memory::register_commands(dispatcher);
    // Connects the shell to the dispatcher, so the call below takes the route of a real one:
    // shell, handler, dispatcher, registered command.
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    auto call =
        shell.invoke_as({"main", "main", "quovix", true}, "memory_status", ipc::JsonText{"{}"});
    ASSERT_TRUE(call->answered); // synchronous: answered before invoke returns
    // Parsing only makes sense for a JSON reply, so any other kind stops the test here and shows
    // its text.
    ASSERT_EQ(call->reply.kind, ipc::Reply::Kind::json) << call->reply.text;
    // ordered_json keeps the keys as they were written; the plain json type sorts them and would
    // hide a changed order.
    auto reply = nlohmann::ordered_json::parse(call->reply.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"availCommit", "totalCommit", "availPhys",
                                              "totalPhys", "commitGrowth"}));
    EXPECT_TRUE(reply["totalPhys"].is_number_unsigned());
    EXPECT_TRUE(reply["commitGrowth"].is_null());
}

} // namespace
} // namespace quovix
