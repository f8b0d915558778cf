// The binary glTF container: a 12-byte header, the JSON chunk first, then an optional binary
// chunk. The reader checks the layout here so a damaged file fails with a plain reason instead of
// a range error from deep inside the document reader.

export const GLB_MAGIC = 0x46546c67;
export const GLB_VERSION = 2;
export const CHUNK_JSON = 0x4e4f534a;
export const CHUNK_BIN = 0x004e4942;

const HEADER_BYTES = 12;
const CHUNK_HEADER_BYTES = 8;

export interface GlbContainer {
  json: unknown;
  /** The binary chunk's bytes, when the file has one. */
  bin: Uint8Array | null;
}

export type GlbContainerResult =
  { ok: true; container: GlbContainer } | { ok: false; error: string };

/** True when the bytes claim to be binary glTF: at least a header's length, starting "glTF". */
export function looksLikeGlb(bytes: Uint8Array): boolean {
  return (
    bytes.byteLength >= HEADER_BYTES &&
    bytes[0] === 0x67 &&
    bytes[1] === 0x6c &&
    bytes[2] === 0x54 &&
    bytes[3] === 0x46
  );
}

/** Splits a binary glTF into its JSON and binary chunks. */
export function readGlbContainer(bytes: Uint8Array): GlbContainerResult {
  if (bytes.byteLength < HEADER_BYTES) return { ok: false, error: 'The GLB header is incomplete.' };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== GLB_MAGIC)
    return { ok: false, error: 'The file does not start with the GLB magic.' };
  const version = view.getUint32(4, true);
  if (version !== GLB_VERSION)
    return { ok: false, error: `GLB version ${version} is not supported; only version 2 is read.` };
  // The declared length may not exceed what arrived; a shorter declaration cuts the file.
  const end = Math.min(view.getUint32(8, true), bytes.byteLength);
  let at = HEADER_BYTES;
  if (end < at + CHUNK_HEADER_BYTES) return { ok: false, error: 'The GLB file has no JSON chunk.' };
  const jsonLength = view.getUint32(at, true);
  if (view.getUint32(at + 4, true) !== CHUNK_JSON)
    return { ok: false, error: 'The first GLB chunk is not the JSON chunk.' };
  at += CHUNK_HEADER_BYTES;
  if (at + jsonLength > end) return { ok: false, error: 'The GLB JSON chunk is cut short.' };
  let json: unknown;
  try {
    json = JSON.parse(new TextDecoder().decode(bytes.subarray(at, at + jsonLength)));
  } catch (err) {
    return { ok: false, error: `The GLB JSON chunk is not valid JSON: ${messageOf(err)}` };
  }
  at += jsonLength;
  let bin: Uint8Array | null = null;
  if (at + CHUNK_HEADER_BYTES <= end && view.getUint32(at + 4, true) === CHUNK_BIN) {
    const binLength = view.getUint32(at, true);
    at += CHUNK_HEADER_BYTES;
    if (at + binLength > end) return { ok: false, error: 'The GLB binary chunk is cut short.' };
    bin = bytes.slice(at, at + binLength);
  }
  return { ok: true, container: { json, bin } };
}

export function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
