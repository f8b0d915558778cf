/*
 * Carries clash requests across a byte boundary: the encoders write the layout that Sessions reads
 * back, and replies come from the reply functions. A request starts with eight 32-bit words, and
 * all numbers are little-endian. Sessions::prepare decodes the elements, builds a session and
 * returns its id; run_rule needs that id, and release ends it. Writer and reader have to change
 * together, because the layout is checked by tag, version and total length.
 */
#include <tessik/clash/page.hpp>

#include <bit>
#include <cstring>

namespace tessik::clash::page {
namespace {

struct Reader {
    std::span<const std::uint8_t> in;
    std::size_t at = 0;
    bool ok = true;

    // Failure sticks: after one short read ok stays false and later reads yield 0, so callers can
    // read a whole header and test ok once. Since at moves only after a successful check, the
    // subtraction cannot wrap.
    bool need(std::size_t n) {
        if (!ok || in.size() - at < n) ok = false;
        return ok;
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(in[at + std::size_t(i)]) << (8 * i);
        at += 4;
        return v;
    }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64() {
        // The two halves are read in separate statements because their order matters: the low word
        // comes first.
        const std::uint64_t lo = u32();
        const std::uint64_t hi = u32();
        return std::bit_cast<double>(lo | hi << 32);
    }
};

struct Writer {
    std::vector<std::uint8_t> out;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    }
    void f32(float f) { u32(std::bit_cast<std::uint32_t>(f)); }
    void f64(double d) {
        const auto v = std::bit_cast<std::uint64_t>(d);
        u32(std::uint32_t(v));
        u32(std::uint32_t(v >> 32));
    }
};

std::unexpected<std::string> refused(const char* what) {
    return std::unexpected(std::string(what));
}

} // namespace

std::vector<std::uint8_t> encode_prepare_request(std::span<const reply::ElementMesh> elements) {
    std::size_t p = 0, i = 0;
    for (const auto& e : elements) {
        p += e.positions.size();
        i += e.indices.size();
    }
    Writer w;
    // The header takes 32 bytes and each element record 40, so one element with 9 position values
    // and 3 indices needs 32 + 40 + 48 = 120.
    w.out.reserve(32 + 40 * elements.size() + 4 * (p + i));
    for (std::uint32_t v : {kPrepareRequestTag, kRequestVersion, std::uint32_t(elements.size()),
                            std::uint32_t(p), std::uint32_t(i), 0u, 0u, 0u})
        w.u32(v);
    for (const auto& e : elements) {
        w.u32(e.model_index);
        w.u32(e.express_id);
        w.u32(std::uint32_t(e.positions.size()));
        w.u32(std::uint32_t(e.indices.size()));
        for (float f : e.box) w.f32(f);
    }
    // Positions of all elements precede all indices, and prepare reads them in that order.
    for (const auto& e : elements)
        for (float f : e.positions) w.f32(f);
    for (const auto& e : elements)
        for (auto x : e.indices) w.u32(x);
    // A member is not moved implicitly on return, so without the explicit move the buffer would be
    // copied.
    return std::move(w.out);
}

std::vector<std::uint8_t> encode_rule_request(const RuleRequest& r) {
    Writer w;
    // The last word is filler that brings the header to 32 bytes, and run_rule skips it.
    for (std::uint32_t v : {kRuleRequestTag, kRequestVersion, r.session_id,
                            std::uint32_t(r.group_a.size()), std::uint32_t(r.group_b.size()),
                            std::uint32_t(r.mode), std::uint32_t(r.report_touch), 0u})
        w.u32(v);
    w.f64(r.tolerance);
    w.f64(r.clearance);
    for (auto x : r.group_a) w.u32(x);
    for (auto x : r.group_b) w.u32(x);
    return std::move(w.out);
}

std::expected<std::vector<std::uint8_t>, std::string>
Sessions::prepare(std::span<const std::uint8_t> request) {
    Reader r{request};
    // Declarators are evaluated from left to right, so these reads follow the order of the words
    // in the request.
    const std::uint32_t tag = r.u32(), version = r.u32(), n = r.u32(), np = r.u32(), ni = r.u32();
    r.u32();
    r.u32();
    r.u32();
    if (!r.ok || tag != kPrepareRequestTag || version != kRequestVersion)
        return refused("not a clash prepare request");
    // Sizes checked in 64 bits before anything is reserved.
    if (std::uint64_t(request.size()) !=
        32 + 40 * std::uint64_t(n) + 4 * (std::uint64_t(np) + std::uint64_t(ni)))
        return refused("clash prepare request of the wrong length");
    std::vector<reply::ElementMesh> elements(n);
    std::uint64_t sp = 0, si = 0;
    for (auto& e : elements) {
        e.model_index = r.u32();
        e.express_id = r.u32();
        e.positions.resize(r.u32());
        e.indices.resize(r.u32());
        sp += e.positions.size();
        si += e.indices.size();
        for (float& f : e.box) f = r.f32();
    }
    // Together the element counts must use up exactly the totals from the header, otherwise the
    // reads below would not line up with the two data blocks.
    if (sp != np || si != ni) return refused("clash prepare request with inconsistent lengths");
    for (auto& e : elements)
        for (float& f : e.positions) f = r.f32();
    for (auto& e : elements)
        for (auto& x : e.indices) x = r.u32();
    const reply::Prepared p = reply::prepare_elements(elements);
    auto session = std::make_unique<ClashSession>();
    session->ingest(p.positions, p.vertex_ranges, p.indices, p.index_ranges, p.bounds);
    // The id is taken after ingest, so an exception thrown there uses up no id and stores no
    // session.
    const std::uint32_t id = next_id_++;
    sessions_[id] = std::move(session);
    return reply::prepare_reply(id, p.rows);
}

std::expected<std::vector<std::uint8_t>, std::string>
Sessions::run_rule(std::span<const std::uint8_t> request) {
    Reader r{request};
    const std::uint32_t tag = r.u32(), version = r.u32(), id = r.u32(), na = r.u32(), nb = r.u32(),
                        mode = r.u32(), touch = r.u32();
    r.u32();
    if (!r.ok || tag != kRuleRequestTag || version != kRequestVersion)
        return refused("not a clash rule request");
    // The 48 bytes are the 32-byte header and two doubles. Three ids in total make a request of 60
    // bytes.
    if (std::uint64_t(request.size()) != 48 + 4 * (std::uint64_t(na) + std::uint64_t(nb)))
        return refused("clash rule request of the wrong length");
    const double tolerance = r.f64();
    const double clearance = r.f64();
    std::vector<std::uint32_t> a(na), b(nb);
    for (auto& x : a) x = r.u32();
    for (auto& x : b) x = r.u32();
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::unexpected("no clash session " + std::to_string(id));
    std::optional<std::vector<std::uint32_t>> group_b;
    // An empty second group travels as a count of 0 and is handed on as no group at all.
    if (!b.empty()) group_b = std::move(b);
    const auto records = it->second->run_rule(a, group_b, tolerance, clearance,
                                              std::uint8_t(mode > 255 ? 0 : mode), touch != 0);
    return reply::run_reply(records);
}

// Destroys the session, so pointers obtained from find for this id become invalid. An unknown id
// is ignored.
void Sessions::release(std::uint32_t session_id) {
    sessions_.erase(session_id);
}

// The session stays owned by this object, and the result is null for an unknown id.
const ClashSession* Sessions::find(std::uint32_t session_id) const {
    const auto it = sessions_.find(session_id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

} // namespace tessik::clash::page
