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
  for (let i = 0; i < end; i++) {
    if (bytes[i] !== 0x50 || bytes[i + 1] !== 0x4b) continue;
    const a = bytes[i + 2];
    const b = bytes[i + 3];
    if (a === 3 && b === 4) local++;
    else if (a === 1 && b === 2) central++;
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
