#pragma once
// Clash sessions for the engine compiled for the page: requests arrive as packed buffers and the
// replies are the desktop's QCLP and QCLR bytes. Single-threaded; ids count from 1.
//
// Prepare request "TQCP": header 8 u32 (tag, version 1, element count n, position values P,
// indices I, 0, 0, 0); n records of 10 four-byte words (model index u32, express id u32, position
// values u32, indices u32, box min x, y, z and max x, y, z as f32); P f32; I u32 (element-local).
// Rule request "TQCR": header 8 u32 (tag, version 1, session id, group A length nA, group B
// length nB, mode, report touch 0/1, 0); tolerance f64, clearance f64; nA u32; nB u32. An empty
// group B runs group A against itself.

#include <tessik/clash/reply.hpp>
#include <tessik/clash/session.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessik::clash::page {

inline constexpr std::uint32_t kPrepareRequestTag = 0x50435154; // "TQCP"
inline constexpr std::uint32_t kRuleRequestTag = 0x52435154;    // "TQCR"
inline constexpr std::uint32_t kRequestVersion = 1;

struct RuleRequest {
    std::uint32_t session_id = 0;
    std::vector<std::uint32_t> group_a;
    std::vector<std::uint32_t> group_b;
    std::uint8_t mode = 0;
    double tolerance = 0;
    double clearance = 0;
    bool report_touch = false;
};

std::vector<std::uint8_t> encode_prepare_request(std::span<const reply::ElementMesh> elements);
std::vector<std::uint8_t> encode_rule_request(const RuleRequest& rule);

class Sessions {
public:
    // The QCLP reply of a new session, or why the request was refused.
    std::expected<std::vector<std::uint8_t>, std::string>
    prepare(std::span<const std::uint8_t> request);
    // The QCLR reply; "no clash session N" for an unknown id.
    std::expected<std::vector<std::uint8_t>, std::string>
    run_rule(std::span<const std::uint8_t> request);
    // Unknown or released ids do nothing.
    void release(std::uint32_t session_id);

    const ClashSession* find(std::uint32_t session_id) const;

private:
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, std::unique_ptr<ClashSession>> sessions_;
};

} // namespace tessik::clash::page
