// Image bytes <-> data URLs; the type always comes from the bytes, never from a name.

export type ImageKind = 'png' | 'jpeg';

export function imageKind(bytes: Uint8Array): ImageKind | null {
  if (
    bytes.length >= 8 &&
    bytes[0] === 0x89 &&
    bytes[1] === 0x50 &&
    bytes[2] === 0x4e &&
    bytes[3] === 0x47
  )
    return 'png';
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff)
    return 'jpeg';
  return null;
}

export function toBase64(bytes: Uint8Array): string {
  let s = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step)
    s += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** A data URL for image bytes; the media type follows the magic bytes, else the given fallback. */
export function imageDataUrl(bytes: Uint8Array, fallback: ImageKind = 'png'): string {
  return `data:image/${imageKind(bytes) ?? fallback};base64,${toBase64(bytes)}`;
}

/** The bytes of a base64 data URL, or null when it is not one. */
export function decodeDataUrl(url: string): { mime: string; bytes: Uint8Array } | null {
  const m = /^data:([a-z0-9.+/-]+)?(?:;[a-z0-9=.+-]+)*;base64,([A-Za-z0-9+/=\s]*)$/i.exec(url);
  if (!m) return null;
  try {
    return { mime: (m[1] ?? '').toLowerCase(), bytes: fromBase64(m[2]!.replace(/\s/g, '')) };
  } catch {
    return null;
  }
}

/** Only PNG and JPEG data URLs whose bytes agree are ever shown. */
export function isShowableImage(url: string): boolean {
  const d = decodeDataUrl(url);
  return d !== null && imageKind(d.bytes) !== null;
}
