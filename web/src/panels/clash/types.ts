// The clash panel's shared shapes: elements handed to a clash engine, the clash records it gives
// back, run results, and the sections and pairs of the rule matrix. Every module of the panel
// (runs, reviews, baselines, reports) speaks these types.

export type Vec3 = [number, number, number];

export interface Bounds {
  min: Vec3;
  max: Vec3;
}

export type Severity = 'critical' | 'major' | 'minor' | 'info';
export type PairSeverity = 'off' | Severity;
export type ClashStatus = 'hard' | 'clearance' | 'touch';
export type DistanceKind = 'mesh' | 'estimate';
export type ClashMode = 'hard' | 'clearance';

export const SEVERITIES: readonly Severity[] = ['critical', 'major', 'minor', 'info'];
export const PAIR_SEVERITIES: readonly PairSeverity[] = ['off', ...SEVERITIES];

/** One element a clash engine tests. `ref` is the page's global id (model offset + express id). */
export interface ClashElement {
  /** The GlobalId, or "expressid:" + express id when the element has none. */
  key: string;
  ref: number;
  /** Model id. */
  model: string;
  /** IFC class; "IfcProduct" when unknown. */
  tag: string;
  name: string;
  storey: string;
  bounds: Bounds;
  /** Empty until triangles are fetched; page axes, relative to the model's origin shift. */
  positions: Float32Array;
  indices: Uint32Array;
}

/** One side of a clash as a record keeps it. */
export interface ClashSide {
  key: string;
  ref: number;
  model: string;
  tag: string;
  name: string;
}

export interface ClashRecord {
  id: string;
  a: ClashSide;
  b: ClashSide;
  /** Rule id. */
  rule: string;
  status: ClashStatus;
  distance: number;
  distanceKind: DistanceKind;
  point: Vec3;
  bounds: Bounds;
  severity: Severity;
  /** Exact contact depth from the two elements' triangles, when it was computed. */
  contactDepth?: number;
}

export interface ClashSummary {
  total: number;
  byRule: Record<string, number>;
  /** The two classes sorted and joined by " vs ". */
  byTypePair: Record<string, number>;
  bySeverity: Record<Severity, number>;
}

export interface RunSettings {
  tolerance: number;
  excludeVoidsAndHosts: boolean;
}

/** What a rule matched on each side in the last run, for telling resolved from unretested. */
export interface RuleCoverage {
  rule: string;
  countA: number;
  countB: number;
  /** Sorted element keys matched by each side. */
  keysA: string[];
  keysB: string[];
  /** True when the side came from a member list (filter, model, tag) rather than classes. */
  memberA: boolean;
  memberB: boolean;
}

export interface RunResult {
  clashes: ClashRecord[];
  summary: ClashSummary;
  rulesRun: string[];
  settings: RunSettings;
  coverage?: RuleCoverage[];
}

/** A rule as the runner takes it. */
export interface ClashRule {
  id: string;
  /** Display name; the id when absent. */
  name?: string;
  a: string;
  b?: string;
  mode: ClashMode;
  tolerance?: number;
  clearance?: number;
  reportTouch?: boolean;
  severity?: Severity;
}

export type SectionSource = 'types' | 'filter' | 'model' | 'tag';

export interface Section {
  id: string;
  name: string;
  source: SectionSource;
  /** Class selector ("types"); kept as text for the others. */
  selector: string;
  filterId?: string;
  modelId?: string;
  modelName?: string;
  tag?: string;
}

export interface Pair {
  a: string;
  b: string;
  severity: PairSeverity;
  mode?: ClashMode;
  tolerance?: number;
  clearance?: number;
}

export interface Matrix {
  sections: Section[];
  pairs: Pair[];
}

export type GroupBy = 'severity' | 'rule' | 'typePair';

export interface ClashSettings {
  mode: ClashMode;
  tolerance: number;
  clearance: number;
  clusterEpsilon: number;
  reportTouch: boolean;
  compositeClashes: boolean;
  groupBy: GroupBy;
  cropOnFocus: boolean;
  cropMargin: number;
  showRegionBox: boolean;
  minDepth: number;
}

export type ReviewStatus = 'open' | 'accepted' | 'resolved' | 'skipped';
export const REVIEW_STATUSES: readonly ReviewStatus[] = ['open', 'accepted', 'resolved', 'skipped'];

export type RevisionFilter = 'all' | 'added' | 'persistent' | 'resolved' | 'unretested';
export type SortOrder = 'severity' | 'depth' | 'distance';
export type FocusMode = 'ghost' | 'isolate' | 'none';

/** The result of a save: storage failures carry the reason and the text the panel shows. */
export type SaveResult =
  { ok: true } | { ok: false; reason: 'too_many' | 'serialize' | 'quota'; message: string };

export interface Progress {
  phase: 'broad' | 'narrow';
  rule: string;
  done: number;
  total: number;
}

/** The pair key of two section ids: sorted, joined by "|". */
export function pairKey(a: string, b: string): string {
  return a <= b ? `${a}|${b}` : `${b}|${a}`;
}
