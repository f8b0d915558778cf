// Folder and file names the writer derives from guids: safe on every file system and unique.

/** 32-bit FNV-1a over the UTF-16 code units, as eight lower-case hex digits. */
export function fnv1aHex(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** The guid as a name: odd characters and dot runs become "_", a changed name gets the hash. */
export function cleanName(guid: string, fallback: 'topic' | 'viewpoint'): string {
  const cleaned = guid.replace(/[^A-Za-z0-9._-]/g, '_').replace(/\.{2,}/g, '_');
  if (cleaned === guid && cleaned !== '') return cleaned;
  return `${cleaned || fallback}-${fnv1aHex(guid)}`;
}

/** Hands out names, appending -2, -3, ... to ones already given. */
export class NameSet {
  private readonly used = new Set<string>();
  take(name: string): string {
    let out = name;
    for (let n = 2; this.used.has(out.toLowerCase()); n++) out = `${name}-${n}`;
    this.used.add(out.toLowerCase());
    return out;
  }
}
