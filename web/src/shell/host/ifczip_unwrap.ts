// Unpacks a dropped or picked .ifczip in the page: finds the one model entry through the
// central directory, inflates it under a hard size limit and gathers the texture images that
// travel with it. Every offset and length read from the archive is checked against the buffer,
// and no declared size is ever used to size an allocation: output grows as bytes really arrive.

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

const LOCAL_HEADER = 0x04034b50;
const CENTRAL_HEADER = 0x02014b50;
const END_OF_DIRECTORY = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_END = 0x06064b50;
const ZIP64_EXTRA = 0x0001;

const METHOD_STORED = 0;
const METHOD_DEFLATE = 8;

/** Compressed input is fed in slices so a bomb cannot expand far past the limit in one step. */
const INFLATE_SLICE = 16 * 1024;

export interface UnwrapLimits {
  /** The most the model entry may declare or inflate to. */
  modelBytes: number;
  textureCount: number;
  textureBytes: number;
  textureTotalBytes: number;
}

export const DEFAULT_LIMITS: UnwrapLimits = {
  modelBytes: 4 * GIB,
  textureCount: 256,
  textureBytes: 256 * MIB,
  textureTotalBytes: 512 * MIB,
};

/** The user-facing texts, in one place so the checks can name them. */
export const UNWRAP_MESSAGES = {
  noModel: () => 'This .ifcZIP archive contains no .ifc/.ifcxml entry — nothing to parse.',
  severalModels: (names: readonly string[]) =>
    `This .ifcZIP archive contains ${names.length} model files (${names.join(', ')}) — expected exactly one.`,
  declaredTooLarge: (name: string, bytes: number, limit: number) =>
    `This .ifcZIP archive's model entry "${name}" declares an uncompressed size of ${(bytes / GIB).toFixed(1)} GiB, over the ${(limit / GIB).toFixed(1)} GiB limit — refusing to decompress.`,
  extractedTooLarge: (name: string, limit: number) =>
    `This .ifcZIP archive's extracted entry "${name}" exceeds the ${Math.round(limit / MIB)} MiB limit.`,
  noDirectory: () =>
    'This .ifcZIP archive is damaged or truncated: its central directory was not found.',
  badDirectory: () =>
    'This .ifcZIP archive is damaged or truncated: its central directory runs past the end of the file.',
  badEntry: (name: string) =>
    `This .ifcZIP archive is damaged or truncated: the data of entry "${name}" lies outside the file.`,
  corruptEntry: (name: string, detail: string) =>
    `This .ifcZIP archive's entry "${name}" could not be decompressed (${detail}).`,
  encrypted: (name: string) =>
    `This .ifcZIP archive's entry "${name}" is encrypted, which is not supported.`,
  unsupportedMethod: (name: string, method: number) =>
    `This .ifcZIP archive's entry "${name}" uses compression method ${method}, which is not supported.`,
} as const;

/**
 * Texture images found next to the model, keyed by lower-cased file name. Decoding them into
 * image bitmaps belongs to textured drawing, which takes these bytes as they are.
 */
export interface TextureResources {
  files: Map<string, Uint8Array>;
  /** True when at least one image was left out for the count or size limits, or was damaged. */
  incomplete: boolean;
}

export type UnwrapResult =
  | {
      ok: true;
      /** The model bytes; the input itself when it was not a ZIP. */
      bytes: ArrayBuffer;
      /** The model entry's name inside the archive; null when the input was not a ZIP. */
      entryName: string | null;
      textures: TextureResources;
    }
  | { ok: false; error: string };

interface Entry {
  name: string;
  method: number;
  encrypted: boolean;
  compressedSize: number;
  uncompressedSize: number;
  localOffset: number;
}

type Step<T> = { ok: true; value: T } | { ok: false; error: string };

/** Unpacks `input` when it is a ZIP archive; any other bytes come back unchanged. */
export async function unwrapIfcZip(
  input: ArrayBuffer,
  limits: UnwrapLimits = DEFAULT_LIMITS,
): Promise<UnwrapResult> {
  const view = new DataView(input);
  if (input.byteLength < 4 || view.getUint32(0, true) !== LOCAL_HEADER) {
    return { ok: true, bytes: input, entryName: null, textures: emptyTextures() };
  }
  const listed = readDirectory(view);
  if (!listed.ok) return listed;
  const entries = listed.value;

  const models = entries.filter((e) => isModelName(e.name));
  if (models.length === 0) return { ok: false, error: UNWRAP_MESSAGES.noModel() };
  if (models.length > 1) {
    return { ok: false, error: UNWRAP_MESSAGES.severalModels(models.map((e) => e.name)) };
  }
  const model = models[0]!;
  if (model.uncompressedSize > limits.modelBytes) {
    return {
      ok: false,
      error: UNWRAP_MESSAGES.declaredTooLarge(
        model.name,
        model.uncompressedSize,
        limits.modelBytes,
      ),
    };
  }
  const extracted = await extract(view, model, limits.modelBytes);
  if (!extracted.ok) return { ok: false, error: extracted.error };

  const textures = await collectTextures(view, entries, limits);
  const out = extracted.value;
  const bytes =
    out.byteOffset === 0 && out.byteLength === out.buffer.byteLength
      ? (out.buffer as ArrayBuffer)
      : (out.slice().buffer as ArrayBuffer);
  return { ok: true, bytes, entryName: model.name, textures };
}

function emptyTextures(): TextureResources {
  return { files: new Map(), incomplete: false };
}

function lastPart(name: string): string {
  const parts = name.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** macOS resource forks ("._name") ride along in archives made there; they are never content. */
function counts(name: string): boolean {
  const last = lastPart(name);
  return last !== '' && !last.startsWith('._');
}

function isModelName(name: string): boolean {
  return counts(name) && /\.(ifc|ifcxml)$/i.test(name);
}

function isTextureName(name: string): boolean {
  return counts(name) && /\.(png|jpe?g)$/i.test(name);
}

function readU64(view: DataView, at: number): number {
  return view.getUint32(at, true) + view.getUint32(at + 4, true) * 2 ** 32;
}

function findEndOfDirectory(view: DataView): number {
  const last = view.byteLength - 22;
  // The record is followed by a comment of at most 65535 bytes.
  const first = Math.max(0, last - 0xffff);
  for (let at = last; at >= first; at--) {
    if (view.getUint32(at, true) !== END_OF_DIRECTORY) continue;
    if (at + 22 + view.getUint16(at + 20, true) <= view.byteLength) return at;
  }
  return -1;
}

function readDirectory(view: DataView): Step<Entry[]> {
  const end = findEndOfDirectory(view);
  if (end < 0) return { ok: false, error: UNWRAP_MESSAGES.noDirectory() };
  let count = view.getUint16(end + 10, true);
  let size = view.getUint32(end + 12, true);
  let offset = view.getUint32(end + 16, true);
  if (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) {
    const locator = end - 20;
    if (locator >= 0 && view.getUint32(locator, true) === ZIP64_LOCATOR) {
      const at = readU64(view, locator + 8);
      if (at + 56 > view.byteLength || view.getUint32(at, true) !== ZIP64_END) {
        return { ok: false, error: UNWRAP_MESSAGES.badDirectory() };
      }
      count = readU64(view, at + 32);
      size = readU64(view, at + 40);
      offset = readU64(view, at + 48);
    }
  }
  if (offset + size > view.byteLength) return { ok: false, error: UNWRAP_MESSAGES.badDirectory() };

  const names = new TextDecoder('utf-8');
  const entries: Entry[] = [];
  let at = offset;
  const stop = offset + size;
  for (let i = 0; i < count; i++) {
    if (at + 46 > stop || view.getUint32(at, true) !== CENTRAL_HEADER) {
      return { ok: false, error: UNWRAP_MESSAGES.badDirectory() };
    }
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const next = at + 46 + nameLength + extraLength + commentLength;
    if (next > stop) return { ok: false, error: UNWRAP_MESSAGES.badDirectory() };
    const name = names.decode(new Uint8Array(view.buffer, view.byteOffset + at + 46, nameLength));
    const entry: Entry = {
      name,
      method: view.getUint16(at + 10, true),
      encrypted: (view.getUint16(at + 8, true) & 1) !== 0,
      compressedSize: view.getUint32(at + 20, true),
      uncompressedSize: view.getUint32(at + 24, true),
      localOffset: view.getUint32(at + 42, true),
    };
    applyZip64(view, at + 46 + nameLength, extraLength, entry);
    entries.push(entry);
    at = next;
  }
  return { ok: true, value: entries };
}

/** The 64-bit extra field holds, in order, only the sizes whose 32-bit slots are saturated. */
function applyZip64(view: DataView, start: number, length: number, entry: Entry): void {
  let at = start;
  const stop = start + length;
  while (at + 4 <= stop) {
    const id = view.getUint16(at, true);
    const size = view.getUint16(at + 2, true);
    const body = at + 4;
    if (body + size > stop) return;
    if (id === ZIP64_EXTRA) {
      let field = body;
      const take = (): number | null => {
        if (field + 8 > body + size) return null;
        const value = readU64(view, field);
        field += 8;
        return value;
      };
      if (entry.uncompressedSize === 0xffffffff) entry.uncompressedSize = take() ?? 0xffffffff;
      if (entry.compressedSize === 0xffffffff) entry.compressedSize = take() ?? 0xffffffff;
      if (entry.localOffset === 0xffffffff) entry.localOffset = take() ?? 0xffffffff;
      return;
    }
    at = body + size;
  }
}

type Extracted = Step<Uint8Array> & { overLimit?: boolean };

async function extract(view: DataView, entry: Entry, limit: number): Promise<Extracted> {
  if (entry.encrypted) return { ok: false, error: UNWRAP_MESSAGES.encrypted(entry.name) };
  const at = entry.localOffset;
  if (at + 30 > view.byteLength || view.getUint32(at, true) !== LOCAL_HEADER) {
    return { ok: false, error: UNWRAP_MESSAGES.badEntry(entry.name) };
  }
  const dataStart = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  const dataEnd = dataStart + entry.compressedSize;
  if (dataEnd > view.byteLength) return { ok: false, error: UNWRAP_MESSAGES.badEntry(entry.name) };
  const data = new Uint8Array(
    view.buffer as ArrayBuffer,
    view.byteOffset + dataStart,
    entry.compressedSize,
  );

  if (entry.method === METHOD_STORED) {
    if (data.byteLength > limit) {
      return {
        ok: false,
        error: UNWRAP_MESSAGES.extractedTooLarge(entry.name, limit),
        overLimit: true,
      };
    }
    return { ok: true, value: data.slice() };
  }
  if (entry.method === METHOD_DEFLATE) return inflate(entry.name, data, limit);
  return { ok: false, error: UNWRAP_MESSAGES.unsupportedMethod(entry.name, entry.method) };
}

async function inflate(
  name: string,
  data: Uint8Array<ArrayBuffer>,
  limit: number,
): Promise<Extracted> {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  let stopped = false;
  // Feeding runs beside reading: a write waits until its output has been taken.
  const feeding = (async () => {
    for (let at = 0; at < data.byteLength && !stopped; at += INFLATE_SLICE) {
      await writer.write(data.subarray(at, Math.min(at + INFLATE_SLICE, data.byteLength)));
    }
    if (!stopped) await writer.close();
  })().catch(() => undefined);

  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) {
        stopped = true;
        await reader.cancel().catch(() => undefined);
        await feeding;
        return {
          ok: false,
          error: UNWRAP_MESSAGES.extractedTooLarge(name, limit),
          overLimit: true,
        };
      }
      chunks.push(value);
    }
  } catch (err) {
    stopped = true;
    await feeding;
    const detail = err instanceof Error ? err.message : String(err);
    return { ok: false, error: UNWRAP_MESSAGES.corruptEntry(name, detail) };
  }
  await feeding;
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.byteLength;
  }
  return { ok: true, value: out };
}

async function collectTextures(
  view: DataView,
  entries: readonly Entry[],
  limits: UnwrapLimits,
): Promise<TextureResources> {
  const textures = emptyTextures();
  let total = 0;
  for (const entry of entries) {
    if (!isTextureName(entry.name)) continue;
    const key = lastPart(entry.name).toLowerCase();
    if (textures.files.has(key)) continue;
    const room = Math.min(limits.textureBytes, limits.textureTotalBytes - total);
    if (
      textures.files.size >= limits.textureCount ||
      entry.uncompressedSize > room ||
      entry.compressedSize > view.byteLength
    ) {
      textures.incomplete = true;
      continue;
    }
    const extracted = await extract(view, entry, room);
    if (!extracted.ok) {
      // A damaged or oversized image costs only that image; the model still opens.
      if (!extracted.overLimit) console.warn('[ifczip] texture skipped:', extracted.error);
      textures.incomplete = true;
      continue;
    }
    textures.files.set(key, extracted.value);
    total += extracted.value.byteLength;
  }
  return textures;
}
