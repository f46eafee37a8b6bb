#pragma once

namespace varnolt {

// True for a graphical character: Unicode general categories L, M, N, P, S and Zs.
bool isGraphicalCodePoint(char32_t codePoint);

}  // namespace varnolt
