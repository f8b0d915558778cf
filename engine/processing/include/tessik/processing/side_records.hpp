// Records that the pipeline hands through its sink and result but that other pipeline stages
// fill: the geometry audit, the quick metadata, model finishes, appearance traces,
// georeferencing and the geometry diagnostics. They are declared here so that the sink and the
// output records have their final shape; their fields come with the stages that produce them.
#pragma once

namespace tessik::processing {

struct ProductGeometryAudit {};
struct QuickMetadataBootstrap {};
struct SpecularMaterial {};
struct AppearanceTrace {};
struct Georeferencing {};
struct GeometryDiagnostics {};

} // namespace tessik::processing
