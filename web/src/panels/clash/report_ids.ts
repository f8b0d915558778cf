// Stable identifiers the reports derive from their content, so writing the same run twice gives
// the same run id, group ids and topic guids.

const SEEDS = [0x811c9dc5, 0x01000193, 0x9e3779b9, 0x85ebca6b];

/** 32-bit FNV-1a over the UTF-16 code units from `seed`, as eight hex digits. */
export function fnvHex(text: string, seed = SEEDS[0]!): string {
  let h = seed >>> 0;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** Four hashes of the text in the 8-4-4-4-12 shape of a UUID (version 4, variant 1 digits). */
export function uuidShapedHash(text: string): string {
  const hex = SEEDS.map((s) => fnvHex(text, s)).join('');
  const variant = ((parseInt(hex[16]!, 16) & 0x3) | 0x8).toString(16);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-${variant}${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}
