// The comparison of the page: the chosen models and options, the running comparison, its result
// and the suggestions the user accepted or dismissed. A run that is cancelled or fails leaves
// the previous result in place; only a finished run replaces it.

import { signal } from '@preact/signals';
import {
  ABORTED,
  buildFingerprints,
  yieldToPage,
  type FingerprintModel,
} from '../../data/diff/build';
import {
  diffFingerprintsAsync,
  type ContentMatch,
  type DiffResult,
  type DiffScope,
  type SplitMerge,
  type Successor,
} from '../../data/diff/diff';
import type { Fingerprint } from '../../data/diff/fingerprint';
import type { GeometryProvider } from '../../data/diff/geometry_provider';
import type { PageModel } from '../../data/sync/models';
import type { ModelFormat } from '../../data/sync/store';

export const EXCLUDED_KEY = 'ifc-compare-excluded-v1';

/** A model as compare sees it. */
export interface CompareModel extends FingerprintModel {
  name: string;
  format: ModelFormat;
  modelIndex: number;
}

/** The open models as the comparison takes them. */
export function compareModelsOf(models: readonly PageModel[]): CompareModel[] {
  return models.map((m) => ({
    id: m.id,
    name: m.name,
    format: m.format,
    modelIndex: m.modelIndex,
    offset: m.offset,
    store: m.store,
  }));
}

export interface CompareHost {
  models(): readonly CompareModel[];
  /** Null until the renderer is up. */
  geometry(): GeometryProvider | null;
}

export interface CompareOutcome {
  result: DiffResult;
  base: CompareModel;
  head: CompareModel;
  baseFps: Fingerprint[];
  headFps: Fingerprint[];
  excludedTypes: string[];
}

export type Suggestion =
  | { kind: 'content'; id: string; match: ContentMatch }
  | { kind: 'successor'; id: string; successor: Successor }
  | { kind: 'split'; id: string; split: SplitMerge };

export const MESSAGES = {
  sameModel: 'Pick two different models.',
  ifcx: 'A comparison needs the original IFC/STEP text on both sides to fingerprint elements, and IFC5 (.ifcx) files have none — every element would read as unchanged. Compare two IFC/STEP revisions instead.',
  noElements:
    'Compare works on IFC models. A glTF (.glb) model or a point cloud has no IFC elements to match between revisions.',
  noRenderer: 'Renderer not ready yet.',
  failed: 'Comparison failed — see console.',
  noHashes: "A model has no geometry hashes — geometry changes can't be detected.",
};

function readExcluded(): string[] {
  try {
    const raw: unknown = JSON.parse(window.localStorage.getItem(EXCLUDED_KEY) ?? '[]');
    return Array.isArray(raw) ? raw.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

const CONTENT_KINDS = new Set(['renamed', 'moved', 'reshaped', 'respecified']);

export class CompareStore {
  readonly baseId = signal<string | null>(null);
  readonly headId = signal<string | null>(null);
  readonly scope = signal<DiffScope>('both');
  readonly excluded = signal<string[]>(readExcluded());
  readonly showUnchanged = signal(false);
  readonly running = signal(false);
  readonly message = signal<string | null>(null);
  readonly outcome = signal<CompareOutcome | null>(null);
  /** State whose entries the list shows; null: every changed one. */
  readonly listFilter = signal<string | null>(null);
  readonly dismissed = signal<ReadonlySet<string>>(new Set());
  /** Accepted matches of the shown comparison: revision key → base key. */
  readonly aliases = signal<ReadonlyMap<string, string>>(new Map());

  private controller: AbortController | null = null;
  private knownIds: string[] = [];

  /** Follows the model list: the last two loaded by default, a newly added one as revision. */
  syncModels(models: readonly { id: string }[]): void {
    const ids = models.map((m) => m.id);
    const added = ids.filter((id) => !this.knownIds.includes(id));
    const first = this.knownIds.length === 0;
    this.knownIds = ids;
    if (!ids.includes(this.baseId.peek() ?? '')) this.baseId.value = null;
    if (!ids.includes(this.headId.peek() ?? '')) this.headId.value = null;
    if (ids.length < 2) return;
    if (first || (this.baseId.peek() === null && this.headId.peek() === null)) {
      this.baseId.value = ids[ids.length - 2]!;
      this.headId.value = ids[ids.length - 1]!;
    } else if (added.length > 0) {
      const head = added[added.length - 1]!;
      const previous = this.headId.peek();
      this.headId.value = head;
      const base = this.baseId.peek();
      if (base === null || base === head)
        this.baseId.value =
          previous && previous !== head ? previous : ids.find((id) => id !== head)!;
    }
  }

  setExcluded(types: string[]): void {
    this.excluded.value = types;
    try {
      window.localStorage.setItem(EXCLUDED_KEY, JSON.stringify(types));
    } catch {
      // Storage full or denied: the choice holds for this page.
    }
  }

  /** Why a run cannot start now, or null. */
  refusal(host: CompareHost): string | null {
    const models = host.models();
    const base = models.find((m) => m.id === this.baseId.peek());
    const head = models.find((m) => m.id === this.headId.peek());
    if (!base || !head || base.id === head.id) return MESSAGES.sameModel;
    if (base.format === 'ifcx' || head.format === 'ifcx') return MESSAGES.ifcx;
    if (base.format !== 'step' || head.format !== 'step') return MESSAGES.noElements;
    if (!host.geometry()) return MESSAGES.noRenderer;
    return null;
  }

  cancel(): void {
    if (!this.controller) return;
    this.controller.abort();
    this.controller = null;
    this.running.value = false;
  }

  async run(host: CompareHost): Promise<void> {
    this.cancel();
    const refusal = this.refusal(host);
    if (refusal) {
      this.message.value = refusal;
      return;
    }
    const models = host.models();
    const base = models.find((m) => m.id === this.baseId.peek())!;
    const head = models.find((m) => m.id === this.headId.peek())!;
    const provider = host.geometry()!;
    const controller = new AbortController();
    this.controller = controller;
    const signal = controller.signal;
    this.running.value = true;
    this.message.value = null;
    try {
      // The panel shows "Comparing…" before the first stretch of work.
      await yieldToPage();
      const side = async (m: CompareModel) =>
        buildFingerprints(m, {
          signal,
          geometry: await provider.elementGeometry(m.modelIndex, m.offset, { signal }),
        });
      const baseFps = await side(base);
      const headFps = await side(head);
      if (signal.aborted) throw new Error(ABORTED);
      const excludedTypes = [...this.excluded.peek()];
      const result = await diffFingerprintsAsync(
        baseFps,
        headFps,
        { scope: this.scope.peek(), excludedTypes },
        yieldToPage,
        signal,
      );
      this.aliases.value = new Map();
      this.dismissed.value = new Set();
      this.listFilter.value = null;
      this.outcome.value = { result, base, head, baseFps, headFps, excludedTypes };
      if (result.lacksGeometry) this.message.value = MESSAGES.noHashes;
    } catch (err) {
      // A cancelled run keeps what was shown before it.
      if (!signal.aborted && !(err instanceof Error && err.message === ABORTED)) {
        console.error('[compare] comparison failed:', err);
        this.message.value = MESSAGES.failed;
      }
    } finally {
      if (this.controller === controller) {
        this.controller = null;
        this.running.value = false;
      }
    }
  }

  clear(): void {
    this.cancel();
    this.outcome.value = null;
    this.message.value = null;
    this.aliases.value = new Map();
    this.dismissed.value = new Set();
  }

  /** The offers of the shown comparison that were neither accepted nor dismissed. */
  suggestions(): Suggestion[] {
    const outcome = this.outcome.value;
    if (!outcome) return [];
    const { result } = outcome;
    const dismissed = this.dismissed.value;
    const out: Suggestion[] = [];
    for (const match of result.contentMatches) {
      if (match.base.length !== 1 || match.head.length !== 1 || !CONTENT_KINDS.has(match.kind))
        continue;
      out.push({ kind: 'content', id: `c:${match.base[0]!.key}>${match.head[0]!.key}`, match });
    }
    for (const successor of result.successors)
      out.push({
        kind: 'successor',
        id: `s:${successor.base.key}>${successor.head.key}`,
        successor,
      });
    for (const split of result.splits) {
      const pieces = split.pieces.map((p) => p.key).join('+');
      out.push({ kind: 'split', id: `p:${split.kind}:${split.whole.key}>${pieces}`, split });
    }
    return out.filter((s) => !dismissed.has(s.id));
  }

  dismiss(id: string): void {
    this.dismissed.value = new Set([...this.dismissed.peek(), id]);
  }

  /** Pairs an accepted match's elements and diffs the same fingerprints again. */
  async accept(suggestion: Suggestion): Promise<void> {
    const outcome = this.outcome.peek();
    if (!outcome || suggestion.kind === 'split') return;
    const [baseKey, headKey] =
      suggestion.kind === 'content'
        ? [suggestion.match.base[0]!.key, suggestion.match.head[0]!.key]
        : [suggestion.successor.base.key, suggestion.successor.head.key];
    const aliases = new Map(this.aliases.peek());
    aliases.set(headKey, baseKey);
    this.aliases.value = aliases;
    const result = await diffFingerprintsAsync(
      outcome.baseFps,
      outcome.headFps,
      { scope: outcome.result.scope, excludedTypes: outcome.excludedTypes, keyAliases: aliases },
      yieldToPage,
    );
    // A run or another Accept that finished meanwhile wins.
    if (this.outcome.peek() !== outcome || this.aliases.peek() !== aliases) return;
    this.outcome.value = { ...outcome, result };
  }
}
