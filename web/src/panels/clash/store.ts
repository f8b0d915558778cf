// The clash panel's one store per page: the matrix, the settings, the current run and what the
// list and the viewer show of it. Views read these signals; operations live beside it (matrix,
// run, focus, reviews, baseline, reports) and write them.

import { signal, type Signal } from '@preact/signals';
import type {
  Bounds,
  ClashRecord,
  ClashSettings,
  FocusMode,
  Matrix,
  Progress,
  ReviewStatus,
  RevisionFilter,
  RunResult,
  SortOrder,
  Vec3,
} from './types';
import { REVIEW_STATUSES } from './types';

export const DEFAULT_SETTINGS: Readonly<ClashSettings> = Object.freeze({
  mode: 'hard',
  tolerance: 0.002,
  clearance: 0.05,
  clusterEpsilon: 1.5,
  reportTouch: false,
  compositeClashes: false,
  groupBy: 'severity',
  cropOnFocus: true,
  cropMargin: 1,
  showRegionBox: false,
  minDepth: 0,
});

/** What the panel asks the viewer to show around the focused clash. */
export interface ViewChannels {
  /** Global id → RGBA 0-1. */
  colors: Map<number, [number, number, number, number]>;
  /** Line segments as point pairs, page axes. */
  lines: Vec3[];
  regionBox: Bounds | null;
  ghostExcept: number[] | null;
  crop: { min: Vec3; max: Vec3; margin: number } | null;
}

export function emptyChannels(): ViewChannels {
  return { colors: new Map(), lines: [], regionBox: null, ghostExcept: null, crop: null };
}

export interface ClashStore {
  matrix: Signal<Matrix>;
  /** True: the panel runs the duplicate scan instead of the matrix. */
  duplicateMode: Signal<boolean>;
  settings: Signal<ClashSettings>;
  result: Signal<RunResult | null>;
  running: Signal<boolean>;
  progress: Signal<Progress | null>;
  error: Signal<string | null>;
  notice: Signal<string | null>;
  selectedId: Signal<string | null>;
  sort: Signal<SortOrder>;
  hideTouching: Signal<boolean>;
  focusMode: Signal<FocusMode>;
  statusFilter: Signal<ReadonlySet<ReviewStatus>>;
  revisionFilter: Signal<RevisionFilter>;
  channels: Signal<ViewChannels>;
  /** Section pair names of the last run, rule id → "A × B". */
  ruleNames: Signal<Record<string, string>>;
}

export function createClashStore(init?: { matrix?: Matrix; settings?: ClashSettings }): ClashStore {
  return {
    matrix: signal<Matrix>(init?.matrix ?? { sections: [], pairs: [] }),
    duplicateMode: signal(false),
    settings: signal<ClashSettings>(init?.settings ?? { ...DEFAULT_SETTINGS }),
    result: signal<RunResult | null>(null),
    running: signal(false),
    progress: signal<Progress | null>(null),
    error: signal<string | null>(null),
    notice: signal<string | null>(null),
    selectedId: signal<string | null>(null),
    sort: signal<SortOrder>('severity'),
    hideTouching: signal(false),
    focusMode: signal<FocusMode>('ghost'),
    statusFilter: signal<ReadonlySet<ReviewStatus>>(new Set(REVIEW_STATUSES)),
    revisionFilter: signal<RevisionFilter>('all'),
    channels: signal<ViewChannels>(emptyChannels()),
    ruleNames: signal<Record<string, string>>({}),
  };
}

/** The clash a list row or the viewer points at, by id, in the current result. */
export function clashById(store: ClashStore, id: string | null): ClashRecord | null {
  if (!id) return null;
  return store.result.value?.clashes.find((c) => c.id === id) ?? null;
}
