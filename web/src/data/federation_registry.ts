// Global ids of the page's models: each model gets a range of ids starting at its offset, wide
// enough for its own express ids and for the entities its edits create. Global id = offset +
// express id; every range stays below the safe limit.

/** Ids every model keeps free after its own, for entities created by edits. */
export const OVERLAY_RESERVE = 1_000_000;
/** No range may reach past this id. */
export const SAFE_ID_LIMIT = 2_000_000_000;

export interface ModelRange {
  modelId: string;
  offset: number;
  maxExpressId: number;
  /** Highest local id in use: the model's own ids, then overlay ids published after them. */
  publishedMaxId: number;
  /** Highest global id of the range. */
  lastId: number;
}

export type RegistryListener = () => void;

export class FederationRegistry {
  private readonly byModel = new Map<string, ModelRange>();
  // Ranges by offset, ascending, for the binary search of `fromGlobalId`.
  private ordered: ModelRange[] = [];
  private nextOffset = 0;
  private readonly listeners = new Set<RegistryListener>();

  /** Reserves the model's range and returns its offset; the same model again keeps its offset. */
  registerModel(modelId: string, maxExpressId: number): number {
    const have = this.byModel.get(modelId);
    if (have) {
      console.warn(
        `[FederationRegistry] Model ${modelId} already registered with offset ${have.offset}`,
      );
      return have.offset;
    }
    const max = Math.max(0, Math.floor(maxExpressId));
    const lastId = this.nextOffset + max + OVERLAY_RESERVE;
    if (!Number.isFinite(max) || lastId > SAFE_ID_LIMIT)
      throw new Error(
        '[FederationRegistry] Cannot register model: would exceed safe ID limit. ' +
          `Current offset: ${this.nextOffset}, model max express id: ${maxExpressId}`,
      );
    const range: ModelRange = {
      modelId,
      offset: this.nextOffset,
      maxExpressId: max,
      publishedMaxId: max,
      lastId,
    };
    this.byModel.set(modelId, range);
    this.ordered.push(range);
    this.nextOffset = lastId + 1;
    this.notify();
    return range.offset;
  }

  unregisterModel(modelId: string): void {
    if (!this.byModel.delete(modelId)) return;
    this.ordered = this.ordered.filter((r) => r.modelId !== modelId);
    this.notify();
  }

  clear(): void {
    this.byModel.clear();
    this.ordered = [];
    this.nextOffset = 0;
    this.notify();
  }

  getOffset(modelId: string): number | null {
    return this.byModel.get(modelId)?.offset ?? null;
  }

  getRange(modelId: string): Readonly<ModelRange> | null {
    return this.byModel.get(modelId) ?? null;
  }

  models(): Readonly<ModelRange>[] {
    return [...this.ordered];
  }

  private published(range: ModelRange, localId: number): boolean {
    return Number.isInteger(localId) && localId >= 0 && localId <= range.publishedMaxId;
  }

  toGlobalId(modelId: string, localId: number): number {
    const range = this.byModel.get(modelId);
    if (!range || !this.published(range, localId))
      throw new Error(
        `[FederationRegistry] Local ID ${localId} is not published for model ${modelId}`,
      );
    return range.offset + localId;
  }

  // The range whose ids hold `globalId`, published or not.
  private rangeOf(globalId: number): ModelRange | null {
    let lo = 0;
    let hi = this.ordered.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >>> 1;
      const range = this.ordered[mid] as ModelRange;
      if (globalId < range.offset) hi = mid - 1;
      else if (globalId > range.lastId) lo = mid + 1;
      else return range;
    }
    return null;
  }

  /** The model and express id of a global id, when the id is published. */
  fromGlobalId(globalId: number): { modelId: string; expressId: number } | null {
    const range = this.rangeOf(globalId);
    if (!range) return null;
    const expressId = globalId - range.offset;
    return this.published(range, expressId) ? { modelId: range.modelId, expressId } : null;
  }

  /** The model whose range holds `globalId`, overlay ids not yet published included. */
  modelOfRange(globalId: number): string | null {
    return this.rangeOf(globalId)?.modelId ?? null;
  }

  /**
   * Makes overlay ids valid up to `localId`; they must follow the ids already published without
   * a hole and stay inside the model's range. Returns false (publishing nothing) otherwise.
   */
  publishOverlayIds(modelId: string, firstLocalId: number, lastLocalId: number): boolean {
    const range = this.byModel.get(modelId);
    if (!range) return false;
    if (firstLocalId !== range.publishedMaxId + 1 || lastLocalId < firstLocalId) return false;
    if (range.offset + lastLocalId > range.lastId) return false;
    range.publishedMaxId = lastLocalId;
    this.notify();
    return true;
  }

  /** Runs `listener` after every change; returns its removal. */
  addListener(listener: RegistryListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (err) {
        console.warn('[FederationRegistry] listener failed', err);
      }
    }
  }
}

/** The page's registry. */
export const federationRegistry = new FederationRegistry();
