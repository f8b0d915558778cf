// One worker's engine instance with what a session has given it: the settings, the model bytes
// and the entity index. An instance that failed is thrown away and the next use makes a fresh
// one with the same source and index installed again, so the callers only ever ask for "the
// engine" and never repair it themselves.

import {
  DEFAULT_ENGINE_SETTINGS,
  EngineCallError,
  type EngineInstance,
  type EngineSettings,
  type EntityIndexColumns,
} from './engine_abi';
import type { SettingMessage } from './pool_protocol';

export type EngineFactory = (settings: EngineSettings) => Promise<EngineInstance>;

export const messageOf = (err: unknown): string =>
  err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);

export const isTrap = (err: unknown): boolean => err instanceof EngineCallError && err.trap;

/** A failure to read the bytes through the shared memory view (rather than of the engine). */
export function isSharedViewFailure(err: unknown): boolean {
  if (isTrap(err)) return false;
  const text = messageOf(err);
  return /shared/i.test(text) && /(view|memory|buffer)/i.test(text);
}

export class EngineHolder {
  readonly settings: EngineSettings = { ...DEFAULT_ENGINE_SETTINGS };
  private factory: EngineFactory | null = null;
  private instance: EngineInstance | null = null;
  private shared: SharedArrayBuffer | null = null;
  private privateCopy: Uint8Array | null = null;
  private index: EntityIndexColumns | null = null;
  private readonly warn: (line: string) => void;

  constructor(warn: (line: string) => void) {
    this.warn = warn;
  }

  setFactory(factory: EngineFactory): void {
    this.factory = factory;
  }

  hasFactory(): boolean {
    return this.factory !== null;
  }

  apply(setting: SettingMessage): void {
    const s = this.settings;
    if (setting.type === 'set-merge-layers') s.mergeLayers = setting.value;
    else if (setting.type === 'set-instancing-enabled') s.instancing = setting.value;
    else if (setting.type === 'set-compute-geometry-hashes')
      s.computeGeometryHashes = setting.value;
    else if (setting.type === 'set-tessellation-quality') s.tessellationQuality = setting.value;
    else if (setting.type === 'set-skip-small-cuts') s.skipSmallCuts = setting.value;
    else s.skipVoids = setting.value;
    // Settings are fixed when an instance is made.
    this.discard();
  }

  /** The session's bytes; installed into the engine on its next use. */
  useSource(shared: SharedArrayBuffer): void {
    if (this.shared === shared) return;
    this.shared = shared;
    this.privateCopy = null;
    this.instance?.dropSource();
  }

  useIndex(index: EntityIndexColumns): void {
    this.index = index;
    if (this.instance?.hasSource()) this.instance.setEntityIndex(index);
  }

  hasSharedSource(): boolean {
    return this.shared !== null;
  }

  /** Reads the bytes from a private copy from now on: the shared view failed. */
  switchToPrivateCopy(): boolean {
    if (!this.shared || this.privateCopy) return false;
    this.privateCopy = new Uint8Array(this.shared).slice();
    this.discard();
    return true;
  }

  /** The instance, made and given the session's source and index when needed. */
  async engine(): Promise<EngineInstance> {
    if (!this.factory) throw new Error('the engine module was not received');
    this.instance ??= await this.factory(this.settings);
    const engine = this.instance;
    if (this.shared && !engine.hasSource()) {
      this.install(engine);
      if (this.index) engine.setEntityIndex(this.index);
    }
    return engine;
  }

  /** Ends the instance (after a trap or any failed call); the next use makes a new one. */
  discard(): void {
    const instance = this.instance;
    this.instance = null;
    if (!instance) return;
    try {
      instance.dispose();
    } catch {
      // A trapped instance may fail to release; it is gone either way.
    }
  }

  heapBytes(): number {
    try {
      return this.instance?.heapBytes() ?? 0;
    } catch {
      return 0;
    }
  }

  /** Forgets the session: its source leaves the engine's memory. */
  endSession(): void {
    try {
      this.instance?.dropSource();
    } catch {
      this.discard();
    }
    this.shared = null;
    this.privateCopy = null;
    this.index = null;
  }

  private install(engine: EngineInstance): void {
    if (this.privateCopy) {
      engine.installSource(this.privateCopy);
      return;
    }
    try {
      engine.installSource(new Uint8Array(this.shared!));
    } catch (err) {
      // Only a failure to read through the shared view is mended by a private copy.
      if (!this.shared || !(isSharedViewFailure(err) || err instanceof TypeError)) throw err;
      this.warn(
        `[Worker] Reading the shared model bytes failed (${messageOf(err)}); using a private copy`,
      );
      this.privateCopy = new Uint8Array(this.shared).slice();
      engine.installSource(this.privateCopy);
    }
  }
}
