// Image sizes read from the PNG or JPEG header, so an oversized bitmap is refused before any
// decoder allocates for it.

import { imageKind } from '../../data/bcf';

export const MAX_BITMAP_SIDE = 4096;
export const MAX_VIEW_PIXELS = 8_388_608;
export const MAX_VIEWPOINT_BITMAP_BYTES = 32 * 1024 * 1024;

export interface ImageSize {
  kind: 'png' | 'jpeg';
  width: number;
  height: number;
}

function jpegSize(b: Uint8Array): { width: number; height: number } | null {
  let i = 2;
  while (i + 9 < b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1]!;
    // Fill bytes and markers without a length.
    if (marker === 0xff) {
      i++;
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    const len = (b[i + 2]! << 8) | b[i + 3]!;
    // Start-of-frame markers carry the size; C4, C8 and CC are tables, not frames.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      return { height: (b[i + 5]! << 8) | b[i + 6]!, width: (b[i + 7]! << 8) | b[i + 8]! };
    if (len < 2) return null;
    i += 2 + len;
  }
  return null;
}

/** The image's type and size from its header, or null when it is neither PNG nor JPEG. */
export function imageSize(bytes: Uint8Array): ImageSize | null {
  const kind = imageKind(bytes);
  if (kind === 'png') {
    if (bytes.length < 24) return null;
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return { kind, width: v.getUint32(16), height: v.getUint32(20) };
  }
  if (kind === 'jpeg') {
    const s = jpegSize(bytes);
    return s ? { kind, ...s } : null;
  }
  return null;
}

/** Checks one view's bitmaps before decoding; the first problem as the user reads it. */
export function checkViewBitmaps(images: Uint8Array[]): string | null {
  let pixels = 0;
  for (const img of images) {
    const size = imageSize(img);
    if (!size) return 'BCF bitmap is not a PNG or JPEG image';
    if (size.width > MAX_BITMAP_SIDE || size.height > MAX_BITMAP_SIDE)
      return 'BCF bitmap must be at most 4096 × 4096 pixels';
    pixels += size.width * size.height;
    if (pixels > MAX_VIEW_PIXELS) return 'BCF bitmap pixels exceed 32 MiB';
  }
  return null;
}
