// The void control: one host product meshed with its openings cut. The host is meshed by a
// product control, its openings are classified into cutters by the opening control, and each
// host part goes through the strategy cascade inside a telemetry transaction; what the cut
// recorded reaches the router only when the part's outcome is published.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "program/product/control.hpp"
#include "program/program.hpp"
#include "program/voids/protocol.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/program/product.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::program::voids {

// The reply of one step of the void control; opaque to its callers, who hand it back to
// `accept`. Its sub-tag is the product reply's own while the host is walked, 64 for an
// opening step, 65 for a cut and 66 for a cleaned part.
struct VoidReply {
    struct Body;
    std::unique_ptr<Body> body;
    VoidReply();
    explicit VoidReply(Body body);
    VoidReply(VoidReply&&) noexcept;
    VoidReply& operator=(VoidReply&&) noexcept;
    ~VoidReply();
    std::uint8_t sub_tag() const;
};

inline constexpr std::uint8_t OPENING_REPLY_TAG = 64;
inline constexpr std::uint8_t CUT_REPLY_TAG = 65;
inline constexpr std::uint8_t CLEANED_REPLY_TAG = 66;

// Step kinds beyond the product control's: model access and computations.
inline constexpr std::uint8_t MODEL_STEP = 0;
inline constexpr std::uint8_t COMPUTE_STEP = 2;

class VoidControl {
public:
    // `styled`: created for sub-mesh output (the styled control), else for frame parts. A
    // styled host is always walked with collinear repair: the styled control hands it here only
    // to have openings cut.
    VoidControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                bool styled);
    // A control whose host is already meshed: `host` (frame parts or sub-meshes, in world
    // coordinates) is taken as the walked host's output and goes straight to its openings. No
    // cut frame is chosen for it.
    static VoidControl with_host(const core::DecodedEntity& product,
                                 std::vector<std::uint32_t> opening_ids, bool styled,
                                 product::ProductOutput host);
    VoidControl(VoidControl&&) noexcept;
    VoidControl& operator=(VoidControl&&) noexcept;
    ~VoidControl();

    // The host is walked by its product control; the opening control then prepares the
    // openings one request per step (the host loop's rounds), and every part is cut and cleaned
    // in two. The execution account is checked between the opening steps. A host under a far site
    // is walked and cut in its site's frame and placed back in the world at the end.
    item::Stage stage() const;
    std::expected<VoidReply, ProgramError> execute(router::GeometryRouter& router,
                                                   core::EntityDecoder& decoder);
    void accept(VoidReply&& reply, router::GeometryRouter& router);
    // Drives the control to its end in-process; the protocol error of a refused step of the
    // product control otherwise.
    std::expected<void, ProgramError> drive(router::GeometryRouter& router,
                                            core::EntityDecoder& decoder);
    bool done() const;
    // The finished result, once done.
    std::optional<Result<product::ProductOutput>> take_result();

    // Drives the control and takes its result: the product's output (frame parts or
    // sub-meshes, as the host was meshed) or the first error. A host without openings comes
    // back exactly as its product control produced it.
    Result<product::ProductOutput> run(router::GeometryRouter& router,
                                       core::EntityDecoder& decoder);

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace tessik::geometry::program::voids
