// The program's version as the bars show it; the desktop's APP_VERSION (desktop/src/lib/setup.hpp)
// and web/package.json carry the same text and move together with it.
export const APP_VERSION = '0.1.0';
