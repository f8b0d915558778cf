// 128-bit integers of the geometry engine (template keys, exact plane normals of quantised points).
#pragma once

namespace tessik::geometry {

__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

} // namespace tessik::geometry
