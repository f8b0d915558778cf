// The tools that act on what a view shows, shared by both desktop hosts: they change the page's
// shared stores (hidden, isolation, selection, X-ray, the colour panel's legend), which every
// renderer follows, and the section plane through the writer the host gives.

import { evaluateFilter } from '../../data/filter/evaluate';
import type { FilterRule } from '../../data/filter/rules';
import { hiddenStore } from '../../data/stores/hidden';
import { isolationStore, isolationGroups } from '../../data/stores/isolation';
import { selectedIds, selection, selectionStore } from '../../data/stores/selection';
import { showAll } from '../../data/stores/show_all';
import { xrayStore } from '../../data/stores/xray';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { SpatialNode as StoreNode } from '../../data/model_store';
import { parseColorValue, SOURCE_KINDS, type SourceKind } from '../../panels/colorize/colorize';
import {
  applyColorize,
  applyGroups,
  clearColorize,
  colorize,
  patch,
} from '../../panels/colorize/state';
import {
  selectorLabel,
  selectorRules,
  type MatchedElement,
  type ToolArgs,
  type ToolBody,
  type ToolResult,
} from '../../panels/assistant/executor';
import type { Json } from '../../panels/assistant/schema';
import { combinatorOf, diagnoseNoMatch, normaliseRules } from '../../panels/assistant/rules';
import { PAGE_DATA, pageRuleHints } from './page_data';

export const ISOLATION_KEY = 'ai-assistant';
export const NOTHING_SELECTED = 'Nothing is selected.';
export const DEFAULT_CUT_HEIGHT = 1.2;

export type SectionAxis = 'down' | 'front' | 'side';

/** A box with y up, as the viewers' bounds come. */
export interface YUpBox {
  min: number[];
  max: number[];
}

/** What the view tools need from their host. */
export interface ViewHost {
  models(): readonly PageModel[];
  /** Turns the section plane on at a position (percent) along an axis, or off. */
  section(
    state: { axis: SectionAxis; position: number; flipped: boolean } | null,
  ): void | Promise<void>;
  /** The scene's bounds, y up; null before anything is drawn. */
  sceneBounds(): YUpBox | null;
  /** An element's bounds in the frame of `sceneBounds`; null without geometry. */
  elementBounds(globalId: number): YUpBox | null;
}

/** The elements the rules match over the host's models, combined as asked. */
export async function matchOver(
  models: readonly PageModel[],
  rules: Json[],
  combinator: 'AND' | 'OR' = 'AND',
): Promise<MatchedElement[]> {
  const found = await evaluateFilter(models, rules as unknown as FilterRule[], combinator);
  return found.map((m) => ({ id: m.globalId, type: m.ifcType, name: m.name }));
}

/** The executor's act: the matched ids hidden, shown, isolated, selected or X-rayed. */
export function actOnIds(action: string, ids: number[], label: string): ToolResult | null {
  switch (action) {
    case 'hide':
      hiddenStore.hideMany(ids);
      return {};
    case 'show':
      hiddenStore.showMany(ids);
      return {};
    case 'isolate': {
      const others = isolationGroups.peek().filter((g) => g.key !== ISOLATION_KEY);
      isolationStore.set([...others, { key: ISOLATION_KEY, ids, label }]);
      return {};
    }
    case 'select':
      selectionStore.selectMany(ids);
      selectionStore.requestFrame();
      return {};
    case 'xray':
      xrayStore.addMany(ids);
      return { ok: true, total: xrayStore.ids().length };
    default:
      return null;
  }
}

function text(value: Json | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

function withGeometry(models: readonly PageModel[]): number[] {
  const out: number[] = [];
  for (const m of models) for (const id of m.meshIds) out.push(id);
  return out;
}

async function colorElements(host: ViewHost, args: ToolArgs): Promise<ToolResult> {
  const asked = text(args.color);
  if (!asked) return { error: 'color is required.' };
  const rgb = parseColorValue(asked);
  if (!rgb) return { error: `Could not parse colour "${asked}". Use a name, #hex or r,g,b.` };
  const rules = normaliseRules(args.rules);
  const combinator = combinatorOf(args.combinator);
  const selector = selectorRules(args);
  let ids: number[];
  let label: string;
  if (rules.length > 0) {
    ids = (await matchOver(host.models(), rules, combinator)).map((e) => e.id);
    label = 'query';
  } else if (selector.length > 0) {
    ids = (await matchOver(host.models(), selector)).map((e) => e.id);
    label = selectorLabel(args);
  } else {
    ids = withGeometry(host.models());
    label = 'all';
  }
  if (ids.length === 0 && rules.length > 0) {
    const count = async (rule: Json) => (await matchOver(host.models(), [rule])).length;
    const hints = pageRuleHints({ ...PAGE_DATA, models: () => host.models() });
    return { colored: 0, ...(await diagnoseNoMatch(rules, combinator, count, hints)) };
  }
  if (ids.length === 0) return { colored: 0, note: 'Nothing matched.' };
  // The same label again replaces its group; the newest group is painted last, so it wins.
  const kept = colorize.peek().legend.filter((row) => row.label !== label);
  applyGroups([...kept, { value: label, label, color: rgb, ids }]);
  return { colored: ids.length, color: asked };
}

async function colorizeBy(host: ViewHost, args: ToolArgs): Promise<ToolResult> {
  const kind = text(args.sourceKind);
  if (!kind) return { error: 'sourceKind is required.' };
  if (!(SOURCE_KINDS as readonly string[]).includes(kind))
    return { error: `Unknown sourceKind: ${kind}.` };
  const propertyName = text(args.propertyName);
  if (kind === 'property' && !propertyName)
    return { error: 'propertyName is required when sourceKind is "property".' };
  patch({
    mode: 'table',
    sourceKind: kind as SourceKind,
    propertyName,
    psetName: text(args.psetName),
    exactValue: '',
  });
  if (!(await applyColorize(host.models()))) return { error: 'The colours could not be applied.' };
  return { ok: true };
}

function storeysOf(models: readonly PageModel[]): { name: string; elements: number[] }[] {
  const out: { name: string; elements: number[] }[] = [];
  const walk = (node: StoreNode, offset: number) => {
    if (node.type.toUpperCase() === 'IFCBUILDINGSTOREY')
      out.push({ name: node.name, elements: node.elements.map((id) => id + offset) });
    for (const child of node.children) walk(child, offset);
  };
  for (const m of models) {
    const project = modelStoreOf(m.store)?.spatialHierarchy?.project;
    if (project) walk(project, m.offset);
  }
  return out;
}

/** The floor of a storey: the most frequent lowest edge (in centimetres) of its walls, else of
 *  its columns, else of all its elements; the lower one on a tie. */
export function floorHeight(elements: readonly { type: string; minY: number }[]): number | null {
  const pick = (list: readonly { minY: number }[]) => {
    if (list.length === 0) return null;
    const counts = new Map<number, number>();
    for (const e of list) {
      const cm = Math.round(e.minY * 100);
      counts.set(cm, (counts.get(cm) ?? 0) + 1);
    }
    let best: [number, number] | null = null;
    for (const [cm, n] of counts)
      if (!best || n > best[1] || (n === best[1] && cm < best[0])) best = [cm, n];
    return best![0] / 100;
  };
  const upper = elements.map((e) => ({ ...e, type: e.type.toUpperCase() }));
  return (
    pick(upper.filter((e) => e.type.startsWith('IFCWALL'))) ??
    pick(upper.filter((e) => e.type.startsWith('IFCCOLUMN'))) ??
    pick(upper)
  );
}

async function storeySection(host: ViewHost, args: ToolArgs, asked: string): Promise<ToolResult> {
  const scene = host.sceneBounds();
  if (!scene) return { error: 'The 3D scene is not ready.' };
  const storeys = storeysOf(host.models());
  const lower = asked.toLowerCase();
  const storey =
    storeys.find((s) => s.name.toLowerCase() === lower) ??
    storeys.find((s) => s.name.toLowerCase().includes(lower));
  if (!storey)
    return {
      error: `No storey named "${asked}". Storeys: ${storeys.map((s) => s.name).join(', ')}`,
    };
  const models = host.models();
  const typeOf = (gid: number): string => {
    const m = models.find((x) => gid > x.offset && gid <= x.offset + x.maxExpressId);
    const store = m ? modelStoreOf(m.store) : null;
    return store ? store.entities.getTypeName(gid - m!.offset) : '';
  };
  const placed = storey.elements.flatMap((gid) => {
    const b = host.elementBounds(gid);
    return b ? [{ type: typeOf(gid), minY: b.min[1]! }] : [];
  });
  const floor = floorHeight(placed);
  if (floor === null) return { error: `Storey "${storey.name}" has no elements with geometry.` };
  const h =
    typeof args.heightAbove === 'number' && Number.isFinite(args.heightAbove)
      ? args.heightAbove
      : DEFAULT_CUT_HEIGHT;
  const lo = scene.min[1]!;
  const hi = scene.max[1]!;
  if (!(hi - lo > 0)) return { error: 'The model has no height to section.' };
  const position = Math.round(((floor + h - lo) / (hi - lo)) * 1000) / 10;
  const flipped = args.flipped === true;
  await host.section({ axis: 'down', position, flipped });
  return {
    ok: true,
    axis: 'down',
    storey: storey.name,
    cutHeightAboveFloor: h,
    position,
    flipped,
  };
}

async function setSection(host: ViewHost, args: ToolArgs): Promise<ToolResult> {
  const storey = text(args.storey);
  if (storey) return storeySection(host, args, storey);
  const axis: SectionAxis = args.axis === 'front' || args.axis === 'side' ? args.axis : 'down';
  const raw =
    typeof args.position === 'number' && Number.isFinite(args.position) ? args.position : 50;
  const position = Math.min(100, Math.max(0, raw));
  const flipped = args.flipped === true;
  await host.section({ axis, position, flipped });
  return { ok: true, axis, position, flipped };
}

/** The view tools' bodies over a host. */
export function viewTools(host: ViewHost): { [name: string]: ToolBody } {
  return {
    show_all: async () => (showAll(), { ok: true }),
    hide_selection: async () => {
      const ids = selectedIds(selection.peek());
      if (ids.length === 0) return { hidden: 0, note: NOTHING_SELECTED };
      hiddenStore.hideMany(ids);
      return { hidden: ids.length };
    },
    isolate_selection: async () => {
      const ids = selectedIds(selection.peek());
      if (ids.length === 0) return { isolated: 0, note: NOTHING_SELECTED };
      actOnIds('isolate', ids, `Selection (${ids.length})`);
      return { isolated: ids.length };
    },
    clear_isolation: async () => (isolationStore.clear(), { ok: true }),
    clear_xray: async () => {
      const cleared = xrayStore.ids().length;
      xrayStore.clear();
      return { ok: true, cleared };
    },
    color_elements: (args) => colorElements(host, args),
    colorize_by: (args) => colorizeBy(host, args),
    clear_colors: async () => (clearColorize(), { ok: true }),
    set_section: (args) => setSection(host, args),
    clear_section: async () => (await host.section(null), { ok: true }),
    reset_view: async () => {
      showAll();
      clearColorize();
      await host.section(null);
      return { ok: true };
    },
  };
}

/** The clear distance between two boxes: the length of the per-axis gaps. */
export function clearDistance(a: YUpBox, b: YUpBox): number {
  let sum = 0;
  for (let k = 0; k < 3; k++) {
    const gap = Math.max(0, a.min[k]! - b.max[k]!, b.min[k]! - a.max[k]!);
    sum += gap * gap;
  }
  return Math.sqrt(sum);
}
