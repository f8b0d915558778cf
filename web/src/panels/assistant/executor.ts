// Runs one catalogue tool by name. Tools act through the services a host supplies; a feature not
// built yet answers through its STAND_IN_SERVICES entry. A refusal is a normal result with
// "error"; only an exception fails the call.

import { TOOL_CATALOGUE } from './catalogue';
import { ifcSchemaReply } from './ifc_schema';
import { authorIds } from './query';
import { combinatorOf, diagnoseNoMatch, normaliseRules, type RuleHints } from './rules';
import type { Json } from './schema';

export type ToolResult = { [key: string]: Json };
export type ToolArgs = { [key: string]: Json };

/** What the view that hosts the tools can do; every member optional. */
export interface ToolViewer {
  fitView?: () => void | Promise<void>;
  cameraPreset?: (view: string) => void | Promise<void>;
  measureBetween?: (a: number, b: number) => Promise<{ text: string; meters: number } | null>;
  elementsNearGridAxis?: (axis: string, tolerance?: number) => Promise<number[]>;
  screenshot?: () => Promise<string | null>;
  captureViewpoint?: () => Promise<Json | null>;
  openUrl?: (
    url: string,
    add: boolean,
    fileName?: string,
  ) => Promise<{ name: string; sizeMB: number | null } | void>;
  modelBounds?: () => { min: number[]; max: number[] } | null;
}

/** A data layer that loads entity data on demand (the native entity store). */
export interface DataLayer {
  idle(): Promise<void>;
  /** How many reads it has been asked for so far. */
  requests(): number;
}

export interface MatchedElement {
  id: number;
  type: string;
  name: string;
}

export interface EditHistory {
  undo(): boolean | Promise<boolean>;
  redo(): boolean | Promise<boolean>;
}

export type ToolBody = (args: ToolArgs, viewer: ToolViewer) => Promise<ToolResult>;

/** The front end's features as the tools reach them. */
export interface ToolServices {
  modelCount(): number | Promise<number>;
  /** The state of the last URL open, when one was recorded. */
  lastUrlOpen(): { state: string; [key: string]: Json } | null;
  dataLayers(): DataLayer[];
  /** Elements matched by filter rules (AND unless asked), or null while no filter engine is wired. */
  match: ((rules: Json[], combinator?: 'AND' | 'OR') => Promise<MatchedElement[]>) | null;
  /** What the models hold, for the diagnosis of rules that match nothing. */
  ruleHints?: RuleHints | null;
  /**
   * Acts on matched elements ("hide", "show", "isolate", "select", "xray") with the label the
   * change shows; what to add to the reply, or null when that action is not wired.
   */
  act: ((action: string, ids: number[], label: string) => ToolResult | null) | null;
  edits: EditHistory | null;
  /** The ids with every element aggregated or contained below them, for acting on matches. */
  parts?: ((ids: number[]) => number[]) | null;
  /** The first open model's schema text, when a model is open. */
  modelSchema?: (() => string | null) | null;
  /** {id, type, name} of global ids, for the tools that list elements the viewer found. */
  describe?: ((ids: number[]) => MatchedElement[]) | null;
  /** Puts an authored IDS document into the IDS editor and opens its panel. */
  loadIds: ((document: ToolResult) => void) | null;
  /** Runs the IDS being checked (loaded, else authored): validate_ids's reply or refusal. */
  validateIds?: (() => Promise<ToolResult>) | null;
  /** The tools whose features run elsewhere, by name. */
  tools: { [name: string]: ToolBody };
}

export const NOT_AVAILABLE = 'This tool is not available in this viewer.';
const notAvailable: ToolBody = async () => ({ error: NOT_AVAILABLE });

// The tools that no longer stand in: the hosts bring their bodies (the view, the schedule, the
// comparison, the page's models, selection, edits and panels), or the executor answers them itself.
// A host without one still answers through the executor's fallback.
const LANDED_TOOLS = new Set([
  'build_schedule',
  'compare_models',
  'show_all',
  'hide_selection',
  'isolate_selection',
  'clear_isolation',
  'clear_xray',
  'color_elements',
  'colorize_by',
  'clear_colors',
  'set_section',
  'clear_section',
  'reset_view',
  'hide_elements',
  'show_elements',
  'isolate_elements',
  'select_elements',
  'xray_elements',
  'measure_distance',
  'screenshot',
  'fit_view',
  'set_camera_preset',
  'get_ifc_schema',
  'find_by_grid_axis',
  'validate_ids',
  'compute_quantities',
  'export_model',
  'validate_schema',
  'get_element_info',
  'get_selection',
  'get_relations',
  'list_materials',
  'mep_connections',
  'mep_open_ends',
  'aggregate_elements',
  'set_property',
  'set_attribute',
  'retype_element',
  'delete_element',
  'filter_elements',
  'get_model_summary',
  'get_spatial_tree',
  'run_clash',
  'save_view',
]);

/** Every feature not wired in this version: the feature that lands replaces its entry. */
export const STAND_IN_SERVICES: ToolServices = {
  modelCount: () => 0,
  lastUrlOpen: () => null,
  dataLayers: () => [],
  match: null,
  act: null,
  edits: null,
  loadIds: null,
  tools: Object.fromEntries(
    TOOL_CATALOGUE.filter((t) => !LANDED_TOOLS.has(t.name)).map((t) => [t.name, notAvailable]),
  ),
};

export const SETTLE_PASSES = 8;
export const SETTLE_INCOMPLETE = `Native data read is incomplete after ${SETTLE_PASSES} passes. Retry the operation.`;

const NO_MODEL_FIRST = new Set(['create_ids', 'get_ifc_schema', 'open_ifc_url']);
const DATA_READING = new Set([
  'find_elements',
  'get_model_summary',
  'get_element_info',
  'get_selection',
  'get_spatial_tree',
  'mep_connections',
  'mep_open_ends',
  'get_relations',
  'list_materials',
  'aggregate_elements',
  'find_by_grid_axis',
  'build_schedule',
]);
const SELECTOR_ACTIONS: { [tool: string]: [action: string, counted: string] } = {
  hide_elements: ['hide', 'hidden'],
  show_elements: ['show', 'shown'],
  isolate_elements: ['isolate', 'isolated'],
  select_elements: ['select', 'selected'],
  xray_elements: ['xray', 'xrayed'],
};
export const SAMPLE_SIZE = 30;

/** How a change made for a selector is labelled: its fields joined, or "AI". */
export function selectorLabel(args: ToolArgs): string {
  const name = text(args.name);
  const parts = [text(args.type), name ? `"${name}"` : '', text(args.storey)].filter((p) => p);
  return parts.length > 0 ? parts.join(' · ') : 'AI';
}

async function findElements(services: ToolServices, args: ToolArgs): Promise<ToolResult> {
  const rules = selectorRules(args);
  const found = rules.length === 0 || !services.match ? [] : await services.match(rules);
  return {
    count: found.length,
    sample: found.slice(0, SAMPLE_SIZE).map((e) => ({ id: e.id, type: e.type, name: e.name })),
  };
}

async function actOnSelector(
  services: ToolServices,
  args: ToolArgs,
  action: string,
  counted: string,
): Promise<ToolResult> {
  const rules = selectorRules(args);
  if (rules.length === 0) return { [counted]: 0, note: 'Nothing matched the selector.' };
  if (!services.match || !services.act) return { error: NOT_AVAILABLE };
  const found = await services.match(rules);
  if (found.length === 0) return { [counted]: 0, note: 'Nothing matched the selector.' };
  const ids = found.map((e) => e.id);
  const extra = services.act(
    action,
    services.parts ? services.parts(ids) : ids,
    selectorLabel(args),
  );
  if (extra === null) return { error: NOT_AVAILABLE };
  return { ...extra, [counted]: found.length };
}
const NAMES = new Set(TOOL_CATALOGUE.map((t) => t.name));

function text(value: Json | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** The selector as filter rules; blank fields count as absent, so a blank selector has none. */
export function selectorRules(args: ToolArgs): Json[] {
  const rules: Json[] = [];
  const type = text(args.type);
  const name = text(args.name);
  const storey = text(args.storey);
  if (type) rules.push({ kind: 'ifcType', op: 'in', values: [type] });
  if (name) rules.push({ kind: 'name', op: 'contains', value: name });
  if (storey) rules.push({ kind: 'storey', op: 'in', values: [storey] });
  return rules;
}

/** The schema a schema question is answered in: the asked one or the first model's, reduced. */
export function schemaFamily(schema: string | undefined): 'IFC2X3' | 'IFC4' | 'IFC4X3' {
  const upper = (schema ?? '').toUpperCase();
  if (upper.startsWith('IFC2X3')) return 'IFC2X3';
  if (upper.startsWith('IFC4X3')) return 'IFC4X3';
  return 'IFC4';
}

async function settle(services: ToolServices, run: () => Promise<ToolResult>): Promise<ToolResult> {
  const layers = services.dataLayers();
  if (layers.length === 0) return run();
  const asked = () => layers.reduce((n, l) => n + l.requests(), 0);
  for (let pass = 0; pass < SETTLE_PASSES; pass++) {
    await Promise.all(layers.map((l) => l.idle()));
    const before = asked();
    const result = await run();
    if (asked() === before) return result;
  }
  throw new Error(SETTLE_INCOMPLETE);
}

async function undoEdit(services: ToolServices, args: ToolArgs): Promise<ToolResult> {
  if (!services.edits) return { error: NOT_AVAILABLE };
  const raw = args.steps;
  const steps = typeof raw === 'number' && raw >= 1 ? Math.floor(raw) : 1;
  const redo = args.redo === true;
  let done = 0;
  while (done < steps && (await (redo ? services.edits.redo() : services.edits.undo()))) done++;
  if (done === 0) return { error: redo ? 'Nothing to redo.' : 'Nothing to undo.' };
  return { ok: true, [redo ? 'redone' : 'undone']: done, requested: steps };
}

// The tools that need only the host's viewer.
const VIEWER_TOOLS: { [name: string]: ToolBody } = {
  fit_view: async (_args, viewer) => {
    if (!viewer.fitView) return { error: NOT_AVAILABLE };
    await viewer.fitView();
    return { ok: true };
  },
  set_camera_preset: async (args, viewer) => {
    const view = text(args.view);
    if (!view) return { error: 'view is required.' };
    if (!viewer.cameraPreset) return { error: NOT_AVAILABLE };
    await viewer.cameraPreset(view);
    return { ok: true };
  },
  measure_distance: async (args, viewer) => {
    const { idA, idB } = args;
    if (
      typeof idA !== 'number' ||
      typeof idB !== 'number' ||
      !Number.isFinite(idA) ||
      !Number.isFinite(idB)
    )
      return { error: 'idA and idB are required.' };
    if (!viewer.measureBetween) return { error: NOT_AVAILABLE };
    const measured = await viewer.measureBetween(idA, idB);
    if (!measured) return { error: 'One of the elements has no geometry to measure.' };
    return { distance: measured.text, meters: measured.meters };
  },
  screenshot: async (_args, viewer) => {
    if (!viewer.screenshot) return { error: 'This viewer cannot take screenshots.' };
    const url = await viewer.screenshot();
    if (!url) return { error: 'The viewer is not ready to render a frame.' };
    const comma = url.indexOf(',');
    const head = comma < 0 ? '' : url.slice(0, comma);
    const media = head.startsWith('data:') ? (head.slice(5).split(';')[0] ?? '') : '';
    return {
      ok: true,
      imageBase64: comma < 0 ? url : url.slice(comma + 1),
      mimeType: media || 'image/jpeg',
      note: 'A screenshot of the current view is attached.',
    };
  },
};

async function createIds(services: ToolServices, args: ToolArgs): Promise<ToolResult> {
  const document = authorIds(args, new Date().toISOString().slice(0, 10));
  if ('error' in document) return document;
  if (!services.loadIds) return { error: NOT_AVAILABLE };
  services.loadIds(document);
  const specs = document.specifications as { requirements: Json[] }[];
  const noModel = args.validate === true && (await services.modelCount()) === 0;
  if (args.validate === true && !noModel && services.validateIds) {
    const run = await services.validateIds();
    if ('error' in run) return run;
    return {
      ok: true,
      specifications: specs.length,
      requirements: specs.reduce((n, s) => n + s.requirements.length, 0),
      validated: true,
      passRate: run.passRate ?? null,
      passedEntities: run.passedEntities ?? null,
      failedEntities: run.failedEntities ?? null,
    };
  }
  return {
    ok: true,
    specifications: specs.length,
    requirements: specs.reduce((n, s) => n + s.requirements.length, 0),
    validated: false,
    note: noModel
      ? 'Loaded into the IDS editor. No model is loaded, so it was not validated.'
      : 'Loaded into the IDS editor for review.',
  };
}

async function findByGridAxis(
  services: ToolServices,
  args: ToolArgs,
  viewer: ToolViewer,
): Promise<ToolResult> {
  const axis = text(args.axis);
  if (!axis) return { error: 'axis is required (e.g. "3").' };
  if (!viewer.elementsNearGridAxis) return { error: NOT_AVAILABLE };
  const tolerance = typeof args.tolerance === 'number' ? args.tolerance : 0.5;
  const ids = await viewer.elementsNearGridAxis(axis, tolerance);
  if (ids.length === 0)
    return {
      count: 0,
      note: `No elements found on grid axis "${axis}". The model may have no IfcGrid, or the tag differs.`,
    };
  const action = text(args.action) || 'find';
  if (action === 'find') {
    const found = services.describe
      ? services.describe(ids.slice(0, SAMPLE_SIZE))
      : ids.slice(0, SAMPLE_SIZE).map((id) => ({ id, type: '', name: '' }));
    return {
      count: ids.length,
      sample: found.map((e) => ({ id: e.id, type: e.type, name: e.name })),
    };
  }
  const [act, counted, label] =
    action === 'hide'
      ? ['hide', 'hidden', `Axis ${axis}`]
      : action === 'select'
        ? ['select', 'selected', `Axis ${axis}`]
        : ['isolate', 'isolated', `Axis ${axis}`];
  const extra = services.act ? services.act(act, ids, label) : null;
  if (extra === null) return { error: NOT_AVAILABLE };
  return { ...extra, [counted]: ids.length };
}

export const RULES_REQUIRED = 'rules must be a non-empty array (see the tool description).';
const FILTER_ACTIONS: { [action: string]: string } = {
  isolate: 'isolated',
  hide: 'hidden',
  select: 'selected',
};

/** Rules that match nothing together, each judged alone; null while no filter engine is wired. */
export async function rulesDiagnosis(
  services: ToolServices,
  rules: Json[],
  combinator: 'AND' | 'OR',
): Promise<ToolResult> {
  const match = services.match;
  const count = async (rule: Json) => (match ? (await match([rule])).length : 0);
  // The hints read values that native stores fetch on demand: settle them like a data read.
  return settle(services, () =>
    diagnoseNoMatch(rules as ToolResult[], combinator, count, services.ruleHints ?? null),
  );
}

async function filterElements(services: ToolServices, args: ToolArgs): Promise<ToolResult> {
  const rules = normaliseRules(args.rules);
  if (rules.length === 0) return { error: RULES_REQUIRED };
  if (!services.match) return { error: NOT_AVAILABLE };
  const combinator = combinatorOf(args.combinator);
  let found: MatchedElement[];
  try {
    found = await services.match(rules, combinator);
  } catch (err) {
    return { error: err instanceof Error ? err.message : String(err) };
  }
  if (found.length === 0)
    return { count: 0, ...(await rulesDiagnosis(services, rules, combinator)) };
  const action = text(args.action);
  const counted = FILTER_ACTIONS[action];
  if (!counted)
    return {
      count: found.length,
      sample: found.slice(0, SAMPLE_SIZE).map((e) => ({ id: e.id, type: e.type, name: e.name })),
    };
  if (!services.act) return { error: NOT_AVAILABLE };
  const ids = found.map((e) => e.id);
  const extra = services.act(
    action,
    services.parts ? services.parts(ids) : ids,
    `Filter (${found.length})`,
  );
  if (extra === null) return { error: NOT_AVAILABLE };
  return { ...extra, [counted]: found.length };
}

export async function executeTool(
  name: string,
  args: ToolArgs,
  viewer: ToolViewer,
  services: ToolServices = STAND_IN_SERVICES,
): Promise<ToolResult> {
  if (!NAMES.has(name)) return { error: `Unknown tool: ${name}` };
  const body = VIEWER_TOOLS[name] ?? services.tools[name] ?? notAvailable;
  if (name === 'create_ids') return createIds(services, args);
  if (name === 'get_ifc_schema') {
    const given = text(args.schema);
    return ifcSchemaReply(args, schemaFamily(given || (services.modelSchema?.() ?? undefined)));
  }
  if (NO_MODEL_FIRST.has(name)) return body(args, viewer);
  if ((await services.modelCount()) === 0) {
    const last = services.lastUrlOpen();
    if (last && last.state !== 'done')
      return { error: 'No model is loaded yet.', lastUrlOpen: last };
    return { error: 'No model is loaded.' };
  }
  if (name === 'find_elements' && services.match)
    return settle(services, () => findElements(services, args));
  if (name === 'find_by_grid_axis')
    return settle(services, () => findByGridAxis(services, args, viewer));
  if (DATA_READING.has(name)) return settle(services, () => body(args, viewer));
  const selectorAction = SELECTOR_ACTIONS[name];
  if (selectorAction) return actOnSelector(services, args, ...selectorAction);
  if (name === 'undo_edit') return undoEdit(services, args);
  if (name === 'filter_elements') return filterElements(services, args);
  if (name === 'validate_ids' && services.validateIds) return services.validateIds();
  return body(args, viewer);
}
