// The most of one text a panel lays out. The desktop sends names cut already, but values the page
// reads from records itself (property values, edited names) can be megabytes, and laying out a
// 64 MiB string stalls the page for minutes.

/** The longest text a row shows, in UTF-8 bytes, "…" included. */
export const SHOWN_TEXT_CAP = 4096;

export const ELLIPSIS = '…';
const ELLIPSIS_BYTES = 3;

/**
 * `text` itself when its UTF-8 form has at most `maxBytes` bytes; else its longest head that fits
 * with "…" appended, never splitting a character (a surrogate pair stays whole).
 */
export function capText(text: string, maxBytes: number = SHOWN_TEXT_CAP): string {
  // Each UTF-16 unit is at most 3 bytes: a text this short always fits.
  if (text.length * 3 <= maxBytes) return text;
  const room = maxBytes - ELLIPSIS_BYTES;
  let bytes = 0;
  let i = 0;
  // Where the head ends that still leaves room for "…".
  let cut = 0;
  while (i < text.length) {
    const c = text.codePointAt(i)!;
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes > maxBytes) return room < 0 ? '' : text.slice(0, cut) + ELLIPSIS;
    i += c >= 0x10000 ? 2 : 1;
    if (bytes <= room) cut = i;
  }
  return text;
}
