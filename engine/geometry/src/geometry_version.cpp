// Keeps the library non-empty while its modules arrive one by one.
namespace tessik::geometry {
extern const char* const LIBRARY_NAME;
const char* const LIBRARY_NAME = "tessik_geometry";
} // namespace tessik::geometry
