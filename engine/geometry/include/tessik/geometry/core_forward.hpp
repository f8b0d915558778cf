// The decoder's record and schema types, declared for the signatures that carry them; their
// definitions come with the entity decoder.
#pragma once

namespace tessik::core {
class DecodedEntity;
class IfcSchema;
} // namespace tessik::core
