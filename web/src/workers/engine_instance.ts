// One instance of the engine compiled for the page, behind the face of engine_abi.ts. The module
// (engine/processing/wasm/reactor.cpp) speaks in statuses and packed buffers: every call returns
// 0 or a status with a text, and a call with a result hands over one buffer that is copied out
// of the engine's memory once and freed there at once; the arrays of the result are views into
// that copy, so a worker transfers them without copying again.
//
// A trap (a runtime error of the compiled engine: unreachable code, a bad memory access, stack
// exhaustion) leaves the engine's heap in whatever state the call reached. The instance is then
// unusable: the call and every later one fail with `trap` set, and the caller makes a new one.

import type { MeshData, MeshTextureRef, TextureRgba } from './mesh_data';
import {
  EngineCallError,
  type BatchResult,
  type EngineInstance,
  type EngineSettings,
  type EntityIndexColumns,
  type FrameMeta,
  type PoolMesh,
  type PrepassOptions,
  type PrepassResult,
  type ShardScanResult,
  type SimplifiedElement,
  type SimplifyFrame,
  type SimplifyRequest,
  type SimplifyResult,
} from './engine_abi';
import { createWasiShim, WASI_MODULE, WasiExit } from './wasi';

/** The module's own exports (engine/processing/wasm/reactor.cpp). */
interface EngineExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  tq_alloc(size: number): number;
  tq_free(ptr: number): void;
  tq_heap_bytes(): number;
  tq_last_error(out: number): void;
  tq_trap_reason(out: number): void;
  tq_configure(quality: number, flags: number): number;
  tq_install_source(ptr: number, len: number): number;
  tq_drop_source(): void;
  tq_has_source(): number;
  tq_set_entity_index(ptr: number, count: number): number;
  tq_scan_shard(start: number, end: number, out: number): number;
  tq_prepass(ptr: number, len: number, out: number): number;
  tq_mesh_batch(jobs: number, count: number, rtc: number, out: number): number;
  tq_simplify(ptr: number, len: number, out: number): number;
  tq_assemble_glb(ptr: number, len: number, out: number): number;
  tq_fault(kind: number): number;
}

/** The functions the engine module exports and an instance calls. */
export const EXPORTED_FUNCTIONS = [
  '_initialize',
  'tq_alloc',
  'tq_free',
  'tq_heap_bytes',
  'tq_last_error',
  'tq_trap_reason',
  'tq_configure',
  'tq_install_source',
  'tq_drop_source',
  'tq_has_source',
  'tq_set_entity_index',
  'tq_scan_shard',
  'tq_prepass',
  'tq_mesh_batch',
  'tq_simplify',
  'tq_assemble_glb',
  'tq_fault',
] as const;

/** The engine's status codes. */
export const ENGINE_STATUS = {
  ok: 0,
  badArgument: 1,
  noSource: 2,
  outOfMemory: 3,
  notAvailable: 4,
} as const;

// "TQ" and two letters, as the engine writes them at the head of each result.
const magic = (tag: string) =>
  (0x54 | (0x51 << 8) | (tag.charCodeAt(0) << 16) | (tag.charCodeAt(1) << 24)) >>> 0;
const LAYOUT_VERSION = 1;
// The batch took its texture pools in the second version of its layout.
const BATCH_LAYOUT_VERSION = 2;
const BATCH_HEADER_WORDS = 12;
const BATCH_TEXTURE_WORDS = 8;
const BATCH_MAGIC = magic('MB');
const PREPASS_MAGIC = magic('PP');
const SHARD_MAGIC = magic('SS');
const SIMPLIFY_MAGIC = magic('SR');
const SIMPLIFY_INPUT_MAGIC = magic('SI');

export interface EngineInstanceOptions {
  /** The environment the engine sees. */
  env?: Record<string, string>;
  /** Where the engine's output lines and the instance's warnings go (the console by default). */
  log?: (line: string) => void;
}

/** Whether an error thrown by a call into the module is a trap of the engine. */
export function isEngineTrap(err: unknown): boolean {
  if (err instanceof WebAssembly.RuntimeError || err instanceof WasiExit) return true;
  // Exhausting the host's own stack while in the engine shows as a RangeError.
  return err instanceof RangeError && /call stack/i.test(err.message);
}

const instances = new WeakMap<EngineInstance, EngineExports>();

/**
 * Ends a call of the instance with a trap on purpose (`stack`: by exhausting the engine's stack,
 * else through unreachable code), as a bad call would: for tests of the trap handling only.
 */
export function provokeEngineTrap(instance: EngineInstance, kind: 'unreachable' | 'stack'): void {
  const exports = instances.get(instance);
  if (!exports) throw new Error('not an engine instance of this module');
  (instance as EngineInstanceImpl).run('fault', () => exports.tq_fault(kind === 'stack' ? 1 : 0));
}

/** Instantiates the engine module and applies the settings. */
export async function createEngineInstance(
  module: WebAssembly.Module,
  settings: EngineSettings,
  options: EngineInstanceOptions = {},
): Promise<EngineInstance> {
  const log = options.log ?? ((line: string) => console.warn(line));
  // Without a log of the caller's, the engine's lines go to the console as the shim writes them.
  const wasi = createWasiShim({
    ...(options.env ? { env: options.env } : {}),
    ...(options.log ? { log: (line: string) => log(`[engine] ${line}`) } : {}),
  });
  let raw: WebAssembly.Instance;
  try {
    raw = await WebAssembly.instantiate(module, { [WASI_MODULE]: wasi.imports });
  } catch (err) {
    throw new EngineCallError(`the engine module cannot be instantiated: ${errorText(err)}`, false);
  }
  const exports = raw.exports as unknown as EngineExports;
  for (const name of EXPORTED_FUNCTIONS)
    if (typeof (exports as unknown as Record<string, unknown>)[name] !== 'function')
      throw new EngineCallError(`the engine module lacks the entry point ${name}`, false);
  if (!(exports.memory instanceof WebAssembly.Memory))
    throw new EngineCallError('the engine module exports no memory', false);
  wasi.bind(exports.memory);
  try {
    exports._initialize();
  } catch (err) {
    if (!isEngineTrap(err)) throw err;
    throw new EngineCallError(`initialise: engine trap: ${errorText(err)}`, true);
  } finally {
    wasi.flush();
  }
  const instance = new EngineInstanceImpl(exports, () => wasi.flush(), log);
  instance.configure(settings);
  instances.set(instance, exports);
  return instance;
}

class EngineInstanceImpl implements EngineInstance {
  private broken: string | null = null;
  private disposed = false;
  /** Eight bytes for result addresses, then three f64 for a frame offset. */
  private readonly scratch: number;
  /** Metres per file unit of the last pre-pass, for simplification's local positions. */
  private unitScale = 1;
  /** The index the page gave for the installed source, which the pre-pass then reports. */
  private givenIndex: EntityIndexColumns | undefined;

  constructor(
    private readonly x: EngineExports,
    private readonly flush: () => void,
    private readonly log: (line: string) => void,
  ) {
    this.scratch = this.run('initialise', () => x.tq_alloc(32) >>> 0);
    if (!this.scratch) throw new EngineCallError('the engine has no memory to start with', false);
  }

  /** Runs one call into the module; a trap makes this and every later call fail. */
  run<T>(what: string, call: () => T): T {
    if (this.disposed)
      throw new EngineCallError(`${what}: the engine instance was disposed`, false);
    if (this.broken !== null)
      throw new EngineCallError(`${what}: the engine instance is unusable after a trap`, true);
    try {
      return call();
    } catch (err) {
      if (err instanceof EngineCallError) throw err;
      if (!isEngineTrap(err)) throw new EngineCallError(`${what}: ${errorText(err)}`, false);
      this.broken = errorText(err);
      const reason = this.trapReason();
      const location = reason || wasmFrame(err);
      const panic = location ? { location, at: Date.now() } : undefined;
      throw new EngineCallError(
        `${what}: engine trap: ${this.broken}${reason ? ` (${reason})` : ''}`,
        true,
        panic,
      );
    } finally {
      this.flush();
    }
  }

  configure(settings: EngineSettings): void {
    const ignored: string[] = [];
    if (settings.mergeLayers) ignored.push('mergeLayers');
    if (settings.instancing) ignored.push('instancing (meshes are delivered baked)');
    if (settings.computeGeometryHashes) ignored.push('computeGeometryHashes');
    if (settings.skipSmallCuts) ignored.push('skipSmallCuts');
    for (const name of ignored)
      this.log(`[engine] the setting ${name} is not offered by this engine and is ignored`);
    let quality = Math.round(settings.tessellationQuality);
    if (!Number.isFinite(quality) || quality < 0 || quality > 4) {
      this.log(
        `[engine] tessellation quality ${settings.tessellationQuality} is outside 0 to 4; 2 is used`,
      );
      quality = 2;
    }
    this.status('configure', this.x.tq_configure(quality, settings.skipVoids ? 1 : 0));
  }

  heapBytes(): number {
    return this.run('heapBytes', () => this.x.tq_heap_bytes() >>> 0);
  }

  installSource(bytes: Uint8Array): void {
    this.run('installSource', () => {
      // Addresses past 2 GiB come back as negative i32.
      const ptr = this.x.tq_alloc(bytes.length) >>> 0;
      if (!ptr)
        throw new EngineCallError(
          `installSource: the engine has no memory for ${bytes.length} bytes`,
          false,
        );
      new Uint8Array(this.x.memory.buffer, ptr, bytes.length).set(bytes);
      // The engine owns the buffer from here on, also when it refuses it.
      this.givenIndex = undefined;
      this.status('installSource', this.x.tq_install_source(ptr, bytes.length));
    });
  }

  hasSource(): boolean {
    return this.run('hasSource', () => this.x.tq_has_source() !== 0);
  }

  dropSource(): void {
    this.run('dropSource', () => this.x.tq_drop_source());
    this.givenIndex = undefined;
  }

  setEntityIndex(columns: EntityIndexColumns): void {
    const n = columns.ids.length;
    if (columns.starts.length !== n || columns.lengths.length !== n)
      throw new EngineCallError(
        `setEntityIndex: the columns differ in length (${n}, ${columns.starts.length}, ${columns.lengths.length})`,
        false,
      );
    this.run('setEntityIndex', () => {
      const ptr = this.copyIn('setEntityIndex', [columns.ids, columns.starts, columns.lengths]);
      try {
        this.status('setEntityIndex', this.x.tq_set_entity_index(ptr, n));
        this.givenIndex = columns;
      } finally {
        this.x.tq_free(ptr);
      }
    });
  }

  scanShard(start: number, end: number): ShardScanResult {
    if (!isU32(start) || !isU32(end))
      throw new EngineCallError(
        `scanShard: the range ${start} to ${end} is not two offsets`,
        false,
      );
    return this.run('scanShard', () => {
      this.status('scanShard', this.x.tq_scan_shard(start, end, this.scratch));
      return decodeShard(this.takeResult());
    });
  }

  prepass(options: PrepassOptions = {}): PrepassResult {
    if (options.entityIndex) this.setEntityIndex(options.entityIndex);
    const text = new TextEncoder().encode(
      (options.disabledTypes ?? []).map((t) => t.toUpperCase()).join(','),
    );
    const blob = new Uint8Array(8 + text.length);
    const head = new DataView(blob.buffer);
    head.setUint32(0, options.skipTypeGeometry ? 1 : 0, true);
    head.setUint32(4, text.length, true);
    blob.set(text, 8);
    const result = this.run('prepass', () => {
      const ptr = this.copyIn('prepass', [blob]);
      try {
        this.status('prepass', this.x.tq_prepass(ptr, blob.length, this.scratch));
      } finally {
        this.x.tq_free(ptr);
      }
      return decodePrepass(this.takeResult(), this.givenIndex);
    });
    this.unitScale = result.meta.unitScale;
    return result;
  }

  meshBatch(jobs: Uint32Array, meta: FrameMeta): BatchResult {
    if (jobs.length % 3 !== 0)
      throw new EngineCallError(`meshBatch: ${jobs.length} values are not whole jobs`, false);
    const [x, y, z] = meta.rtcOffset;
    if (![x, y, z].every(Number.isFinite))
      throw new EngineCallError('meshBatch: the frame offset is not finite', false);
    return this.run('meshBatch', () => {
      const rtc = new Float64Array(this.x.memory.buffer, this.scratch + 8, 3);
      rtc.set([x, y, z]);
      const ptr = this.copyIn('meshBatch', [jobs]);
      try {
        const status = this.x.tq_mesh_batch(ptr, jobs.length / 3, this.scratch + 8, this.scratch);
        this.status('meshBatch', status);
      } finally {
        this.x.tq_free(ptr);
      }
      return decodeBatch(this.takeResult());
    });
  }

  simplify(
    meshes: readonly PoolMesh[],
    requests: readonly SimplifyRequest[],
    frame: SimplifyFrame = {},
  ): SimplifyResult {
    const shift = frame.originShift;
    // The engine adds the shift back in its own Z-up terms: (x, y, z) Y up is (x, −z, y) Z up.
    const extra: [number, number, number] = shift ? [shift.x, -shift.z, shift.y] : [0, 0, 0];
    const input = flattenForSimplify(meshes, requests, frame.unitScale ?? this.unitScale, extra);
    return this.run('simplify', () => {
      const ptr = this.copyIn('simplify', [input]);
      try {
        this.status('simplify', this.x.tq_simplify(ptr, input.length, this.scratch));
      } finally {
        this.x.tq_free(ptr);
      }
      return decodeSimplified(this.takeResult(), meshes);
    });
  }

  /** GLB assembly from flattened meshes; the reply is the file. */
  assembleGlb(meshes: readonly PoolMesh[]): Uint8Array {
    const input = flattenPools(meshes).bytes;
    return this.run('assembleGlb', () => {
      const ptr = this.copyIn('assembleGlb', [input]);
      try {
        this.status('assembleGlb', this.x.tq_assemble_glb(ptr, input.length, this.scratch));
      } finally {
        this.x.tq_free(ptr);
      }
      return new Uint8Array(this.takeResult());
    });
  }

  dispose(): void {
    if (this.disposed) return;
    if (this.broken === null) {
      try {
        this.x.tq_drop_source();
      } catch {
        // A failing release changes nothing: the instance is gone either way.
      }
    }
    this.disposed = true;
  }

  private status(what: string, status: number): void {
    if (status === ENGINE_STATUS.ok) return;
    this.x.tq_last_error(this.scratch);
    const text = this.readText(this.scratch) || `status ${status}`;
    throw new EngineCallError(`${what}: ${text}`, false);
  }

  private readText(pair: number): string {
    const v = new DataView(this.x.memory.buffer);
    const ptr = v.getUint32(pair, true);
    const len = v.getUint32(pair + 4, true);
    if (!ptr || !len) return '';
    return new TextDecoder().decode(new Uint8Array(this.x.memory.buffer, ptr, len));
  }

  private trapReason(): string {
    try {
      this.x.tq_trap_reason(this.scratch);
      return this.readText(this.scratch);
    } catch {
      return '';
    }
  }

  /** Copies the result buffer out of the engine's memory and frees it there. */
  private takeResult(): ArrayBuffer {
    const v = new DataView(this.x.memory.buffer);
    const ptr = v.getUint32(this.scratch, true);
    const len = v.getUint32(this.scratch + 4, true);
    const copy = this.x.memory.buffer.slice(ptr, ptr + len);
    this.x.tq_free(ptr);
    return copy;
  }

  /** Allocates one buffer in the engine and copies the arrays into it, one after the other. */
  private copyIn(what: string, parts: readonly ArrayBufferView[]): number {
    const total = parts.reduce((n, p) => n + p.byteLength, 0);
    const ptr = this.x.tq_alloc(total) >>> 0;
    if (!ptr)
      throw new EngineCallError(`${what}: the engine has no memory for ${total} bytes`, false);
    let at = ptr;
    for (const p of parts) {
      new Uint8Array(this.x.memory.buffer, at, p.byteLength).set(
        new Uint8Array(p.buffer, p.byteOffset, p.byteLength),
      );
      at += p.byteLength;
    }
    return ptr;
  }
}

const isU32 = (n: number) => Number.isInteger(n) && n >= 0 && n <= 0xffffffff;

/** The innermost engine frame of a trap's stack ("wasm-function[n]:0x…"), for the crash report. */
function wasmFrame(err: unknown): string {
  const stack = err instanceof Error ? (err.stack ?? '') : '';
  const line = stack.split('\n').find((l) => /wasm-function\[\d+\]/.test(l));
  return line ? line.trim().replace(/^at\s+/, '') : '';
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Reads the header of a result, checking its tag and version. */
function header(
  buffer: ArrayBuffer,
  words: number,
  expected: number,
  what: string,
  version = LAYOUT_VERSION,
): Uint32Array {
  if (buffer.byteLength < 4 * words) throw new EngineCallError(`${what}: short result`, false);
  const h = new Uint32Array(buffer, 0, words);
  if (h[0] !== expected || h[1] !== version)
    throw new EngineCallError(`${what}: unexpected result layout`, false);
  return h;
}

/** Hands out consecutive typed views of a result, each aligned to its element size. */
class Cursor {
  constructor(
    private readonly buffer: ArrayBuffer,
    private at: number,
  ) {}
  private next(bytes: number, align: number): number {
    this.at = Math.ceil(this.at / align) * align;
    const start = this.at;
    this.at += bytes;
    if (this.at > this.buffer.byteLength)
      throw new EngineCallError('the engine result is shorter than its header says', false);
    return start;
  }
  u32(n: number) {
    return new Uint32Array(this.buffer, this.next(4 * n, 4), n);
  }
  f32(n: number) {
    return new Float32Array(this.buffer, this.next(4 * n, 4), n);
  }
  f64(n: number) {
    return new Float64Array(this.buffer, this.next(8 * n, 8), n);
  }
  u8(n: number) {
    return new Uint8Array(this.buffer, this.next(n, 1), n);
  }
  text(n: number) {
    return new TextDecoder().decode(this.u8(n));
  }
}

function decodeShard(buffer: ArrayBuffer): ShardScanResult {
  const h = header(buffer, 8, SHARD_MAGIC, 'scanShard');
  const [, , n = 0, k = 0, handoff = 0] = h;
  const malformed = new Int32Array(buffer, 20, 1)[0] ?? -1;
  const c = new Cursor(buffer, 32);
  const ids = c.u32(n);
  const starts = c.u32(n);
  const lengths = c.u32(n);
  const oversizedIdStarts = c.u32(k);
  const classes = c.u8(n);
  return { ids, starts, lengths, classes, handoff, oversizedIdStarts, malformedStart: malformed };
}

function decodePrepass(buffer: ArrayBuffer, given?: EntityIndexColumns): PrepassResult {
  const h = header(buffer, 16, PREPASS_MAGIC, 'prepass');
  const [, , jobs = 0, entities = 0, omitted = 0, oversized = 0, malformed = 0, flags = 0] = h;
  const schemaLength = h[8] ?? 0;
  const c = new Cursor(buffer, 64);
  const f = c.f64(10);
  const num = (i: number) => f[i] ?? 0;
  const jobList = c.u32(3 * jobs);
  const ids = c.u32(entities);
  const starts = c.u32(entities);
  const lengths = c.u32(entities);
  const omittedTypeRecords = c.u32(omitted);
  const classes = c.u8(entities);
  const schemaVersion = c.text(schemaLength);
  const meta: FrameMeta = {
    unitScale: num(0),
    unitRefused: (flags & 1) !== 0,
    planeAngleToRadians: num(1),
    rtcOffset: [num(2), num(3), num(4)],
    needsShift: (flags & 2) !== 0,
    schemaVersion,
  };
  if (flags & 4) meta.buildingRotation = num(5);
  if (flags & 8) meta.siteOrigin = [num(6), num(7), num(8)];
  const scanned = (flags & 16) !== 0;
  const entityIndex =
    scanned || !given
      ? {
          ids,
          starts,
          lengths,
          classes,
          oversizedIdCount: oversized,
          malformedRecordCount: malformed,
        }
      : { ...given, oversizedIdCount: 0, malformedRecordCount: 0 };
  return { meta, jobs: jobList, entityIndex, omittedTypeRecords };
}

function decodeBatch(buffer: ArrayBuffer): BatchResult {
  const h = header(buffer, BATCH_HEADER_WORDS, BATCH_MAGIC, 'meshBatch', BATCH_LAYOUT_VERSION);
  const [, , n = 0, vertices = 0, indexCount = 0, nameBytes = 0, diagnosticsBytes = 0, placed = 0] =
    h;
  const uvPairs = h[8] ?? 0;
  const textureCount = h[9] ?? 0;
  const pixelBytes = h[10] ?? 0;
  const c = new Cursor(buffer, 4 * BATCH_HEADER_WORDS);
  const table = c.u32(16 * n);
  const colors = new Float32Array(table.buffer, table.byteOffset, table.length);
  const positions = c.f32(3 * vertices);
  const normals = c.f32(3 * vertices);
  const indices = c.u32(indexCount);
  const names = c.u8(nameBytes);
  const diagnosticsText = c.text(diagnosticsBytes);
  // Column order, Y up, in the frame of the positions; absent for meshes placed in world terms.
  const placements = c.f64(16 * placed);
  const uvs = c.f32(2 * uvPairs);
  const textureTable = c.u32(BATCH_TEXTURE_WORDS * textureCount);
  const pixels = c.u8(pixelBytes);
  const textures = decodeBatchTextures(textureTable, pixels);
  const decoder = new TextDecoder();
  const meshes: MeshData[] = [];
  for (let i = 0; i < n; i++) {
    const r = (k: number) => table[16 * i + k] ?? 0;
    const first = r(2);
    const count = r(3);
    const mesh: MeshData = {
      expressId: r(0),
      positions: positions.subarray(3 * first, 3 * (first + count)),
      normals: normals.subarray(3 * first, 3 * (first + count)),
      indices: indices.subarray(r(4), r(4) + r(5)),
      color: [0, 1, 2, 3].map((k) => colors[16 * i + 8 + k] ?? 0) as MeshData['color'],
      kind: r(1),
    };
    if (r(7) > 0) mesh.ifcType = decoder.decode(names.subarray(r(6), r(6) + r(7)));
    const slot = r(12);
    if (slot > 0 && slot <= placed)
      mesh.localToWorld = Array.from(placements.subarray(16 * (slot - 1), 16 * slot));
    const texture = textures[r(13) - 1];
    if (texture) {
      const from = 2 * r(14);
      if (from + 2 * count > uvs.length)
        throw new EngineCallError('meshBatch: texture coordinates past their pool', false);
      mesh.uvs = uvs.subarray(from, from + 2 * count);
      mesh.textureRef = { ...texture.ref };
      mesh.textureRgba = texture.image;
    }
    meshes.push(mesh);
  }
  const result: BatchResult = { meshes };
  if (diagnosticsText) {
    try {
      result.diagnostics = JSON.parse(diagnosticsText) as Record<string, unknown>;
    } catch {
      throw new EngineCallError('meshBatch: the diagnostics record does not parse', false);
    }
  }
  return result;
}

/** A batch's texture table: each image a view of the pixel pool, shared by its meshes. */
function decodeBatchTextures(
  table: Uint32Array,
  pixels: Uint8Array,
): { ref: MeshTextureRef; image: TextureRgba }[] {
  const out: { ref: MeshTextureRef; image: TextureRgba }[] = [];
  for (let t = 0; t < table.length / BATCH_TEXTURE_WORDS; t++) {
    const w = (k: number) => table[BATCH_TEXTURE_WORDS * t + k] ?? 0;
    const id = w(0);
    const width = w(1);
    const height = w(2);
    const wraps = w(3);
    const offset = w(4);
    const bytes = w(5);
    if (bytes !== width * height * 4 || bytes === 0 || offset + bytes > pixels.length)
      throw new EngineCallError(`meshBatch: texture ${id} does not match its pixels`, false);
    out.push({
      // An IFC texture has no address the page could load: its pixels come with it.
      ref: { textureId: id, url: '', repeatS: (wraps & 1) !== 0, repeatT: (wraps & 2) !== 0 },
      image: { width, height, data: pixels.subarray(offset, offset + bytes) },
    });
  }
  return out;
}

interface Pools {
  bytes: Uint8Array;
}

/**
 * The pools in which the engine takes meshes: positions, normals (zeros where a mesh's normals do
 * not match its positions), indices, per mesh vertex and index counts, RGBA (0.8 grey by default),
 * origins (0 by default), express ids and geometry classes. `extra` adds the per-mesh matrices,
 * their presence, the levels and the requested ids of simplification.
 */
function flattenPools(
  meshes: readonly PoolMesh[],
  extra?: {
    unitScale: number;
    offset: [number, number, number];
    matrices: (readonly number[] | undefined)[];
    levels: number[];
    requested: number[];
  },
): Pools {
  const m = meshes.length;
  let v = 0;
  let ix = 0;
  for (const mesh of meshes) {
    v += Math.floor(mesh.positions.length / 3);
    ix += mesh.indices.length;
  }
  const r = extra?.requested.length ?? 0;
  // Byte layout, each pool aligned to its element size (the engine's reader does the same).
  let size = 32 + 32;
  const at = (bytes: number, align: number) => {
    size = Math.ceil(size / align) * align;
    const start = size;
    size += bytes;
    return start;
  };
  const o = {
    positions: at(12 * v, 4),
    normals: at(12 * v, 4),
    indices: at(4 * ix, 4),
    vertexCounts: at(4 * m, 4),
    indexCounts: at(4 * m, 4),
    colors: at(16 * m, 4),
    origins: at(24 * m, 8),
    ids: at(4 * m, 4),
    classes: at(4 * m, 4),
    matrices: at(128 * m, 8),
    hasMatrix: at(4 * m, 4),
    levels: at(4 * m, 4),
    requested: at(4 * r, 4),
  };
  const buffer = new ArrayBuffer(Math.ceil(size / 8) * 8);
  const u32 = (offset: number, n: number) => new Uint32Array(buffer, offset, n);
  const f32 = (offset: number, n: number) => new Float32Array(buffer, offset, n);
  const f64 = (offset: number, n: number) => new Float64Array(buffer, offset, n);
  u32(0, 8).set([SIMPLIFY_INPUT_MAGIC, LAYOUT_VERSION, m, v, ix, r, 0, 0]);
  f64(32, 4).set([extra?.unitScale ?? 1, ...(extra?.offset ?? [0, 0, 0])]);
  const positions = f32(o.positions, 3 * v);
  const normals = f32(o.normals, 3 * v);
  const indices = u32(o.indices, ix);
  const vertexCounts = u32(o.vertexCounts, m);
  const indexCounts = u32(o.indexCounts, m);
  const colors = f32(o.colors, 4 * m);
  const origins = f64(o.origins, 3 * m);
  const ids = u32(o.ids, m);
  const classes = u32(o.classes, m);
  const matrices = f64(o.matrices, 16 * m);
  const hasMatrix = u32(o.hasMatrix, m);
  const levels = u32(o.levels, m);
  let vAt = 0;
  let iAt = 0;
  meshes.forEach((mesh, k) => {
    const n = Math.floor(mesh.positions.length / 3);
    positions.set(mesh.positions.subarray(0, 3 * n), 3 * vAt);
    if (mesh.normals.length === mesh.positions.length)
      normals.set(mesh.normals.subarray(0, 3 * n), 3 * vAt);
    indices.set(mesh.indices, iAt);
    vertexCounts[k] = n;
    indexCounts[k] = mesh.indices.length;
    colors.set(mesh.color ?? [0.8, 0.8, 0.8, 1], 4 * k);
    origins.set(mesh.origin ?? [0, 0, 0], 3 * k);
    ids[k] = mesh.expressId;
    classes[k] = mesh.geometryClass ?? 0;
    const matrix = extra?.matrices[k];
    if (matrix && matrix.length === 16) {
      matrices.set(matrix, 16 * k);
      hasMatrix[k] = 1;
    }
    levels[k] = extra?.levels[k] ?? 1;
    vAt += n;
    iAt += mesh.indices.length;
  });
  if (extra) u32(o.requested, r).set(extra.requested);
  return { bytes: new Uint8Array(buffer) };
}

const clampLevel = (level: number | undefined) =>
  Math.min(5, Math.max(1, Math.round(Number.isFinite(level) ? (level as number) : 1)));

function flattenForSimplify(
  meshes: readonly PoolMesh[],
  requests: readonly SimplifyRequest[],
  unitScale: number,
  offset: [number, number, number],
): Uint8Array {
  const byId = new Map<number, SimplifyRequest>();
  for (const r of requests) if (!byId.has(r.expressId)) byId.set(r.expressId, r);
  const matrices = meshes.map((m) => byId.get(m.expressId)?.localToWorld);
  const levels = meshes.map((m) => clampLevel(byId.get(m.expressId)?.level));
  return flattenPools(meshes, {
    unitScale,
    offset,
    matrices,
    levels,
    requested: [...byId.keys()],
  }).bytes;
}

function decodeSimplified(buffer: ArrayBuffer, input: readonly PoolMesh[]): SimplifyResult {
  const h = header(buffer, 12, SIMPLIFY_MAGIC, 'simplify');
  const [, , k = 0, q = 0, rv = 0, ri = 0, lv = 0, li = 0, textBytes = 0] = h;
  const c = new Cursor(buffer, 48);
  const table = c.u32(16 * k);
  const origins = c.f64(3 * k);
  const localPositions = c.f64(3 * lv);
  const renderPositions = c.f32(3 * rv);
  const renderNormals = c.f32(3 * rv);
  const renderIndices = c.u32(ri);
  const localIndices = c.u32(li);
  const skippedIds = c.u32(q);
  const reasonOffsets = c.u32(q);
  const reasonLengths = c.u32(q);
  const reasons = c.u8(textBytes);
  const decoder = new TextDecoder();
  const elements: SimplifiedElement[] = [];
  for (let e = 0; e < k; e++) {
    const r = (f: number) => table[16 * e + f] ?? 0;
    const source = input[r(13)];
    const element: SimplifiedElement = {
      expressId: r(0),
      level: r(1),
      renderPositions: renderPositions.subarray(3 * r(2), 3 * (r(2) + r(3))),
      renderNormals: renderNormals.subarray(3 * r(2), 3 * (r(2) + r(3))),
      renderIndices: renderIndices.subarray(r(4), r(4) + r(5)),
      renderOrigin: [origins[3 * e] ?? 0, origins[3 * e + 1] ?? 0, origins[3 * e + 2] ?? 0],
      localPositions: localPositions.subarray(3 * r(6), 3 * (r(6) + r(7))),
      localIndices: localIndices.subarray(r(8), r(8) + r(9)),
      trianglesBefore: r(10),
      trianglesAfter: r(11),
      cavitiesDropped: r(12),
    };
    if (source?.ifcType !== undefined) element.ifcType = source.ifcType;
    if (source?.color) element.color = source.color;
    elements.push(element);
  }
  const skipped = Array.from(skippedIds, (expressId, i) => ({
    expressId,
    reason: decoder.decode(
      reasons.subarray(reasonOffsets[i] ?? 0, (reasonOffsets[i] ?? 0) + (reasonLengths[i] ?? 0)),
    ),
  }));
  return { elements, skipped };
}
