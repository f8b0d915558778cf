// Limits that keep a hostile or broken archive from exhausting memory before it is read.

export const MAX_ARCHIVE_BYTES = 262_144_000;
export const MAX_ENTRIES = 20_000;
export const MAX_UNPACKED_BYTES = 1_073_741_824;
export const REJECTED = 'BCF archive rejected: ';

/** Local-header and central-directory signatures; the larger count bounds the entry count. */
export function countZipRecords(bytes: Uint8Array): number {
  let local = 0;
  let central = 0;
  const end = bytes.length - 3;
  // The native search finds each "P": a loop over every byte of a 40 MB archive took longer
  // than unpacking it.
  for (let i = bytes.indexOf(0x50); i >= 0 && i < end; i = bytes.indexOf(0x50, i + 1)) {
    if (bytes[i + 1] !== 0x4b) continue;
    const third = bytes[i + 2];
    const last = bytes[i + 3];
    if (third === 3 && last === 4) local++;
    else if (third === 1 && last === 2) central++;
  }
  return Math.max(local, central);
}

/** Throws the rejection for limits that can be checked on the raw bytes. */
export function checkRawArchive(bytes: Uint8Array): void {
  if (bytes.length > MAX_ARCHIVE_BYTES)
    throw new Error(`${REJECTED}${bytes.length} bytes exceeds cap ${MAX_ARCHIVE_BYTES}`);
  const records = countZipRecords(bytes);
  if (records > MAX_ENTRIES)
    throw new Error(`${REJECTED}${records} entries exceeds cap ${MAX_ENTRIES}`);
}
