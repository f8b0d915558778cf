// A native model's entity cache: which records the page holds, which are on their way and which
// the native side does not have. Record text is fetched in one batch per microtask; reference
// closures in slices. A reply the data service refuses as too large is split and retried.

import { errorText, invoke } from '../../platform/ipc';
import { replyBytes } from './bytes';
import { decodeRecords, type NativeRecord } from './records';
import { NativeSparseSource } from './source';

export const UNLOADED_TEXT = 'Native model was unloaded while reading its data';
export const CLOSURE_SLICE = 100_000;
const GROWTH_STEP = 8 * 1024 * 1024;
const TOO_LARGE_PREFIX = 'TOO_LARGE:';

export interface NativeEntityRef {
  expressId: number;
  type: string;
  byteOffset: number;
  byteLength: number;
  lineNumber: number;
}

type Listener = () => void;
type UnloadListener = (path: string) => void;
const dataListeners = new Set<Listener>();
const unloadListeners = new Set<UnloadListener>();

export function onNativeData(listener: Listener): () => void {
  dataListeners.add(listener);
  return () => dataListeners.delete(listener);
}

export function onNativeUnload(listener: UnloadListener): () => void {
  unloadListeners.add(listener);
  return () => unloadListeners.delete(listener);
}

export function notifyNativeData(): void {
  for (const listener of [...dataListeners]) listener();
}

/** The model's express id → record reference; an unknown or unfetched lookup asks for the id. */
export class NativeEntityRefMap {
  private readonly refs = new Map<number, NativeEntityRef>();
  cache: NativeEntityCache | null = null;

  get size(): number {
    return this.refs.size;
  }

  hasOwn(id: number): boolean {
    return this.refs.has(id);
  }

  /** Whether the id is known, without asking for it. */
  has(id: number): boolean {
    return this.refs.has(id);
  }

  peek(id: number): NativeEntityRef | undefined {
    return this.refs.get(id);
  }

  add(ref: NativeEntityRef): void {
    this.refs.set(ref.expressId, ref);
  }

  get(id: number): NativeEntityRef | undefined {
    const cache = this.cache;
    const ref = this.refs.get(id);
    if (!cache || cache.closed) return ref;
    if (ref) {
      if (!cache.source.has(ref.byteOffset)) void cache.request(id);
      return ref;
    }
    if (id > 0 && !cache.missing.has(id)) void cache.request(id);
    return undefined;
  }
}

function isTooLarge(err: unknown): boolean {
  return errorText(err).startsWith(TOO_LARGE_PREFIX);
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export class NativeEntityCache {
  readonly source: NativeSparseSource;
  readonly missing = new Set<number>();
  pending = new Set<number>();
  readonly inflight = new Map<number, { done: Promise<void>; resolve: () => void }>();
  scheduled = false;
  closed = false;
  error: Error | null = null;
  readonly closures = new Set<number>();
  readonly geometryClosures = new Set<number>();
  requests = 0;

  constructor(
    readonly path: string,
    fileSize: number,
    readonly byId: NativeEntityRefMap,
  ) {
    this.source = new NativeSparseSource(path, fileSize);
    byId.cache = this;
  }

  /** Asks for one record's text in the next batch; settles once the batch is in. */
  request(id: number): Promise<void> {
    if (this.closed || this.error) return Promise.resolve();
    const waiting = this.inflight.get(id);
    if (waiting) return waiting.done;
    this.requests += 1;
    this.pending.add(id);
    if (!this.scheduled) {
      this.scheduled = true;
      queueMicrotask(() => void this.flush());
    }
    let resolve!: () => void;
    const done = new Promise<void>((r) => (resolve = r));
    this.inflight.set(id, { done, resolve });
    return done;
  }

  private async flush(): Promise<void> {
    this.scheduled = false;
    const batch = [...this.pending];
    this.pending = new Set();
    if (batch.length === 0 || this.closed) return;
    try {
      const records = await this.fetchSplitting(batch, (ids) =>
        invoke('native_entity_text', { path: this.path, ids }),
      );
      if (!this.closed) this.ingest(records, batch);
    } catch (err) {
      console.warn('[native-store] entity fetch failed:', errorText(err));
      if (!this.error) this.error = err instanceof Error ? err : new Error(errorText(err));
    } finally {
      for (const id of batch) {
        this.inflight.get(id)?.resolve();
        this.inflight.delete(id);
      }
      notifyNativeData();
    }
  }

  /**
   * Sends `ids`; a reply refused as too large is sent again as two halves, down to single ids.
   * A single id still refused is marked missing and logged, so no caller waits on it forever and
   * no record goes unnoticed.
   */
  async fetchSplitting(
    ids: number[],
    send: (ids: number[]) => Promise<unknown>,
  ): Promise<NativeRecord[]> {
    if (ids.length === 0) return [];
    try {
      return decodeRecords(replyBytes(await send(ids)));
    } catch (err) {
      if (!isTooLarge(err)) throw err;
      if (ids.length === 1) {
        const only = ids[0] as number;
        this.missing.add(only);
        console.warn(
          `[native-store] record #${only} is too large to fetch; marked missing:`,
          errorText(err),
        );
        return [];
      }
      const half = Math.ceil(ids.length / 2);
      const first = await this.fetchSplitting(ids.slice(0, half), send);
      if (this.closed) return first;
      const second = await this.fetchSplitting(ids.slice(half), send);
      return first.concat(second);
    }
  }

  /** Places fetched records; requested ids that did not come back are missing from now on. */
  ingest(records: NativeRecord[], requested: readonly number[]): void {
    const before = this.source.cachedBytes;
    const returned = new Set<number>();
    for (const record of records) {
      returned.add(record.expressId);
      this.source.put(record.byteOffset, record.bytes);
      if (!this.byId.hasOwn(record.expressId))
        this.byId.add({
          expressId: record.expressId,
          type: record.type,
          byteOffset: record.byteOffset,
          byteLength: record.bytes.byteLength,
          lineNumber: 0,
        });
    }
    for (const id of requested) if (!returned.has(id)) this.missing.add(id);
    this.logGrowth(before, requested.length);
  }

  private logGrowth(before: number, batchIds: number): void {
    const after = this.source.cachedBytes;
    if (Math.floor(after / GROWTH_STEP) <= Math.floor(before / GROWTH_STEP)) return;
    const mb = (n: number) => Math.round(n / (1024 * 1024)).toFixed(0);
    console.info(
      `[mem] native source cache ${mb(after)} MB of ${mb(this.source.byteLength)} MB file (` +
        `${fileName(this.path)}; last batch ${batchIds} ids)`,
    );
  }

  /** Waits until no batch is queued or in flight; a closed or failed cache then fails. */
  async idle(): Promise<void> {
    for (;;) {
      if (this.inflight.size > 0) {
        await Promise.all([...this.inflight.values()].map((e) => e.done));
      } else if (this.scheduled) {
        await new Promise((r) => setTimeout(r, 0));
      } else break;
    }
    if (this.closed) throw new Error(UNLOADED_TEXT);
    if (this.error) throw this.error;
  }

  /** Closes the cache: every waiter is released and later requests settle without a call. */
  close(): boolean {
    if (this.closed) return false;
    this.closed = true;
    this.scheduled = false;
    this.pending.clear();
    for (const entry of this.inflight.values()) entry.resolve();
    this.inflight.clear();
    return true;
  }
}

/** A store that carries a native cache keeps it under this key. */
export interface NativeCarrier {
  __nativeEntityCache?: NativeEntityCache;
}

export function nativeCacheOf(store: unknown): NativeEntityCache | null {
  if (typeof store !== 'object' || store === null) return null;
  return (store as NativeCarrier).__nativeEntityCache ?? null;
}

export function isNativeStore(store: unknown): boolean {
  return nativeCacheOf(store) !== null;
}

export function nativePathOf(store: unknown): string | null {
  const cache = nativeCacheOf(store);
  return cache && !cache.closed ? cache.path : null;
}

export function clearNativeError(store: unknown): void {
  const cache = nativeCacheOf(store);
  if (cache) cache.error = null;
}

/** Fetches the text of every listed record the page does not hold yet, and waits for it. */
export async function ensureNativeEntities(store: unknown, ids: Iterable<number>): Promise<void> {
  const cache = nativeCacheOf(store);
  if (!cache || cache.closed) return;
  const waits: Promise<void>[] = [];
  for (const id of ids) {
    const ref = cache.byId.peek(id);
    if (ref ? !cache.source.has(ref.byteOffset) : id > 0 && !cache.missing.has(id))
      waits.push(cache.request(id));
  }
  await Promise.all(waits);
}

/** Fetches the reference closures of `ids` (with geometry records when asked) and waits. */
export async function fetchNativeClosures(
  store: unknown,
  ids: Iterable<number>,
  geometry = false,
): Promise<void> {
  const cache = nativeCacheOf(store);
  if (!cache) return;
  const ready = geometry ? cache.geometryClosures : cache.closures;
  const wanted: number[] = [];
  const seen = new Set<number>();
  for (const id of ids) {
    if (id <= 0 || seen.has(id) || ready.has(id)) continue;
    seen.add(id);
    wanted.push(id);
  }
  for (let start = 0; start < wanted.length; start += CLOSURE_SLICE) {
    const slice = wanted.slice(start, start + CLOSURE_SLICE);
    if (cache.closed) throw new Error(UNLOADED_TEXT);
    const records = await cache.fetchSplitting(slice, (part) =>
      invoke('native_entity_closure', { path: cache.path, ids: part, geometry }),
    );
    if (cache.closed) throw new Error(UNLOADED_TEXT);
    cache.ingest(records, slice);
    for (const id of slice) {
      cache.closures.add(id);
      if (geometry) cache.geometryClosures.add(id);
    }
    notifyNativeData();
  }
}

/**
 * Runs `operation` until a pass asks for no new records, so a computation over a partly fetched
 * model ends on complete data. Stores without a native cache run it once.
 */
export async function readUntilStable<T>(
  stores: readonly unknown[],
  operation: () => T | Promise<T>,
  passLimit = 8,
): Promise<T> {
  const caches = stores.map(nativeCacheOf).filter((c): c is NativeEntityCache => c !== null);
  if (caches.length === 0) return operation();
  for (const cache of caches) await cache.idle();
  for (let pass = 0; ; pass++) {
    const before = caches.map((c) => c.requests);
    const result = await operation();
    for (const cache of caches) await cache.idle();
    if (caches.every((c, i) => c.requests === before[i])) return result;
    if (pass + 1 >= passLimit)
      throw new Error(
        `Native data read is incomplete after ${passLimit} passes. Retry the operation.`,
      );
  }
}

/** Closes the model's cache and releases the native side's hold on the file. */
export function closeNativeModel(store: unknown): void {
  const cache = nativeCacheOf(store);
  if (!cache || !cache.close()) return;
  for (const listener of [...unloadListeners]) listener(cache.path);
  invoke('native_model_close', { path: cache.path }).catch(() => {
    // A path the native side no longer holds is already closed.
  });
}
