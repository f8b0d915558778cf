// The tool host of the native layout's left panel: the native viewport as the tools' viewer, the
// page's models for the summary, the filter engine for selectors, the shared stores the renderer
// follows for what it shows, and the desktop's own tools (open, list and close models, the camera
// pose). Features not wired here answer through the executor's stand-ins.

import { geometryIndex } from '../../data/sync/geometry_index';
import {
  pageModels,
  parseModelRecords,
  resolveGlobalId,
  type ModelRecord,
  type PageModel,
} from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import {
  STAND_IN_SERVICES,
  type ToolResult,
  type ToolServices,
  type ToolViewer,
} from '../../panels/assistant/executor';
import type { Json } from '../../panels/assistant/schema';
import { hubValue } from '../../platform/hub_keys';
import { errorText, invoke } from '../../platform/ipc';
import { endTool, nativeTools, toolsOf, writeTools } from '../tools/tool_state';
import { OPEN_FAILED_PREFIX, openRequest } from '../layout/open_files';
import { postNotice } from '../../platform/features/notice/state';
import { installToolHost, type ExtraTool } from './host';
import { recordCounts } from './record_count';

import { elementGeometry } from '../../data/sync/element_geometry';
import { boundsGeometryProvider } from '../../data/diff/geometry_provider';
import { activeKey, setActive } from '../../platform/dock/dock_state';
import { compareModelsTool } from '../../panels/compare/automation';
import {
  CompareStore,
  compareModelsOf,
  type CompareHost,
  type CompareModel,
} from '../../panels/compare/store';
import { buildSchedule } from '../../panels/tables/schedule';
import { pageScheduleHost } from '../../panels/tables/schedule_host';
import { actOnIds, clearDistance, viewTools, type ViewHost, type YUpBox } from './view_tools';

import { runClashTool } from './clash_tool';
import { saveViewTool } from './save_view_tool';
import { idsServices } from './ids_services';
import { dataServices, matchRules } from './page_data';

export { ISOLATION_KEY } from './view_tools';
export { lengthUnitName, modelSummary, spatialNodeOf } from './model_tools';
import { modelSummary, spatialTreeOf } from './model_tools';
export { aggregateTargetsOf } from '../../panels/assistant/element_data';

export const SCREENSHOT_MAX_SIDE = 1568;
export const STILL_LOADING =
  'Still loading (or the file could not be opened). Call list_models later.';

async function nativeTool(action: string): Promise<void> {
  try {
    await invoke('native_spike_tool', { action });
  } catch (err) {
    console.warn(`[automation] native tool failed: ${errorText(err)}`);
  }
}

/** An element's box in world coordinates, y up, from the geometry index. */
export function nativeElementBounds(globalId: number): YUpBox | null {
  const index = geometryIndex();
  const hit = resolveGlobalId(globalId, pageModels.peek());
  if (!index || !hit) return null;
  const box = index.elementBounds(globalId);
  const table = index.tableOf(hit.model);
  if (!box || !table) return null;
  // The table's origin is z up; the boxes are y up (x, z, −y).
  const o = [table.origin[0], table.origin[2], -table.origin[1]];
  return { min: box.min.map((v, k) => v + o[k]!), max: box.max.map((v, k) => v + o[k]!) };
}

/** The union of the open models' boxes, y up; null before any table is here. */
export function nativeSceneBounds(): YUpBox | null {
  const index = geometryIndex();
  if (!index) return null;
  let out: YUpBox | null = null;
  for (const m of pageModels.peek()) {
    const box = index.modelCoordinates(m)?.box;
    if (!box) continue;
    out = out
      ? {
          min: out.min.map((v, k) => Math.min(v, box.min[k]!)),
          max: out.max.map((v, k) => Math.max(v, box.max[k]!)),
        }
      : { min: [...box.min], max: [...box.max] };
  }
  return out;
}

export const NATIVE_VIEWER: ToolViewer = {
  fitView: () => nativeTool('fit_all'),
  cameraPreset: (view) => nativeTool('view_' + view),
  measureBetween: async (a, b) => {
    const boxA = nativeElementBounds(a);
    const boxB = nativeElementBounds(b);
    if (!boxA || !boxB) return null;
    const meters = clearDistance(boxA, boxB);
    return { meters, text: `${meters.toFixed(3)} m (clear distance between bounding boxes)` };
  },
  elementsNearGridAxis: async () => [],
  modelBounds: () => nativeSceneBounds(),
  screenshot: async () => {
    const base64 = await invoke('automation_screenshot', { maxSide: SCREENSHOT_MAX_SIDE });
    return 'data:image/png;base64,' + String(base64);
  },
};

function textList(value: Json | undefined): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/** listModels of the hub and the page now, with each loaded file's record count. */
async function listedModels(): Promise<Json[]> {
  const loaded = pageModels.peek();
  return listModels(records(), loaded, await recordCounts(loaded));
}

function records(): ModelRecord[] {
  return parseModelRecords(hubValue<unknown>('models').signal.peek());
}

/** The hub's model records with what the page has loaded of each; `entities` from `counts`
 *  (the file's records by model id, see `recordCounts`). */
export function listModels(
  list: readonly ModelRecord[] = records(),
  loaded: readonly PageModel[] = pageModels.peek(),
  counts: ReadonlyMap<string, number> = new Map(),
): Json[] {
  return list.map((r) => {
    const page = loaded.find((m) => m.id === r.id);
    const store = page ? modelStoreOf(page.store) : null;
    const entry: { [key: string]: Json } = {
      id: r.id,
      name: r.name,
      path: r.path,
      sizeMB: Math.round(r.fileSizeMb * 100) / 100,
      tag: r.tag || page?.modelTag || '',
    };
    if (store) entry.schema = store.schemaVersion || 'unknown';
    const entities = page ? counts.get(page.id) : undefined;
    if (entities !== undefined) entry.entities = entities;
    entry.ready = page !== undefined;
    return entry;
  });
}

async function closeModel(args: { [key: string]: Json }): Promise<ToolResult> {
  const id = typeof args.id === 'string' ? args.id : '';
  const name = typeof args.name === 'string' ? args.name.toLowerCase() : '';
  const hit = records().find((r) => (id && r.id === id) || (name && r.name.toLowerCase() === name));
  if (!hit) return { error: 'No such model. Call list_models.' };
  await invoke('native_remove_model', { id: hit.id });
  return { ok: true, closed: hit.name, models: await listedModels() };
}

export const OPEN_POLL_MS = 250;
export const OPEN_WAIT_SECONDS = 300;

/** The open is done when every registered model has loaded here and every asked path (any case)
 *  is a setup file or a registered model's. */
export function openDone(
  asked: readonly string[],
  list: readonly ModelRecord[],
  loaded: readonly PageModel[],
): boolean {
  const paths = new Set(list.map((r) => r.path.toLowerCase()));
  return (
    list.every((r) => loaded.some((m) => m.id === r.id)) &&
    asked.every((p) => p.toLowerCase().endsWith('.json') || paths.has(p.toLowerCase()))
  );
}

function problemsOf(reply: unknown): string[] {
  if (reply === null || typeof reply !== 'object') return [];
  const listed = (reply as { problems?: unknown }).problems;
  return Array.isArray(listed) ? listed.filter((p): p is string => typeof p === 'string') : [];
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function openFile(args: { [key: string]: Json }): Promise<ToolResult> {
  const paths = textList(args.paths);
  if (typeof args.path === 'string' && args.path.trim()) paths.push(args.path.trim());
  const request = openRequest(paths, args.add === true);
  if (!request) return { error: 'Pass path or paths.' };
  let reply: unknown;
  try {
    reply = await invoke('native_open_paths', { ...request, hiddenPaths: [] });
  } catch (err) {
    postNotice(OPEN_FAILED_PREFIX + errorText(err), 'error');
    return { ok: false, note: STILL_LOADING, error: OPEN_FAILED_PREFIX + errorText(err) };
  }
  const problems = problemsOf(reply);
  const wait =
    typeof args.waitSeconds === 'number' ? Math.max(0, args.waitSeconds) : OPEN_WAIT_SECONDS;
  const deadline = Date.now() + wait * 1000;
  for (;;) {
    if (openDone(request.paths, records(), pageModels.peek()))
      return { ok: true, models: await listedModels() };
    // A file the queue refused never registers: waiting longer would not bring it.
    const refused = request.paths.some((p) => problems.some((q) => q.includes(p)));
    if (refused || Date.now() >= deadline) break;
    await sleep(OPEN_POLL_MS);
  }
  const out: ToolResult = { ok: false, note: STILL_LOADING, models: await listedModels() };
  if (problems.length > 0) out.problems = problems;
  return out;
}

export const NATIVE_EXTRAS: readonly ExtraTool[] = [
  {
    name: 'open_file',
    description:
      'Open a path on THIS computer (.ifc, .ifczip, .ifcx, .glb/.gltf, point clouds .las/.laz/.e57/.pts, or a federation setup .json). add keeps the open models.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: 'Absolute file path' },
        paths: { type: 'array', items: { type: 'string' }, description: 'Several paths at once' },
        add: {
          type: 'boolean',
          description: 'Add to the current models instead of replacing them',
        },
        waitSeconds: { type: 'number', description: 'How long to wait for loading (default 300)' },
      },
    },
    run: (args) => openFile(args),
  },
  {
    name: 'list_models',
    description:
      'The models open in Quovix: id, name, path, sizeMB, tag, schema, entities (the records of the file, not only building elements) and ready (loaded in the view).',
    parameters: { type: 'object', properties: {} },
    run: async () => ({ models: await listedModels() }),
  },
  {
    name: 'close_model',
    description: 'Close one model by id or name (from list_models).',
    parameters: {
      type: 'object',
      properties: {
        id: { type: 'string' },
        name: { type: 'string', description: 'Model name (file name)' },
      },
    },
    run: (args) => closeModel(args),
  },
  {
    name: 'get_camera',
    description: 'The camera pose, to pass back (possibly changed) to set_camera.',
    parameters: { type: 'object', properties: {} },
    run: async () => ({ pose: (await invoke('native_spike_camera_pose_get')) as Json }),
  },
  {
    name: 'set_camera',
    description:
      'Set the camera pose: read it with get_camera first and change only the fields needed.',
    parameters: {
      type: 'object',
      properties: { pose: { type: 'object', description: 'Pose object from get_camera' } },
      required: ['pose'],
    },
    run: async (args) => {
      const pose = args.pose;
      if (pose === null || typeof pose !== 'object' || Array.isArray(pose))
        return { error: 'Pass pose.' };
      await invoke('native_spike_camera_pose_set', { pose });
      return { ok: true };
    },
  },
];

/** Shows the tables panel on the left unless a side shows it already. */
function openTablesPanel(): void {
  if (activeKey('left').signal.peek() === 'tables' || activeKey('right').signal.peek() === 'tables')
    return;
  setActive('left', 'tables');
}

// The native layout has no compare panel: the tool keeps its own comparison, over the element
// bounds this page knows (no meshes here, so the result says geometry is not compared).
let nativeCompare: CompareStore | null = null;

const nativeCompareModels = (): CompareModel[] => compareModelsOf(pageModels.peek());

export const NATIVE_COMPARE_HOST: CompareHost = {
  models: nativeCompareModels,
  geometry: () =>
    boundsGeometryProvider(
      (index) => pageModels.peek().find((m) => m.modelIndex === index)?.meshIds ?? [],
      (gid) => elementGeometry.peek().boundsOf?.(gid) ?? null,
    ),
};

async function compareModels(args: { [key: string]: Json }): Promise<ToolResult> {
  nativeCompare ??= new CompareStore();
  const store = nativeCompare;
  return compareModelsTool(args, {
    models: nativeCompareModels,
    store,
    open: () => {},
    run: () => store.run(NATIVE_COMPARE_HOST),
  });
}

/** The native layout's view: the section goes through the tool state the tools page follows. */
export const NATIVE_VIEW_HOST: ViewHost = {
  models: () => pageModels.peek(),
  section: async (state) => {
    if (!state) return endTool('section');
    const current = toolsOf(nativeTools().value);
    await writeTools({ ...current, sectionEnabled: true, arbitrary: false, ...state });
  },
  sceneBounds: nativeSceneBounds,
  elementBounds: nativeElementBounds,
};

const DATA = dataServices();

export const NATIVE_SERVICES: ToolServices = {
  ...STAND_IN_SERVICES,
  ...DATA,
  ...idsServices(),
  modelCount: () => pageModels.value.length,
  match: matchRules,
  act: actOnIds,
  tools: {
    ...STAND_IN_SERVICES.tools,
    ...DATA.tools,
    ...viewTools(NATIVE_VIEW_HOST),
    get_model_summary: async () => modelSummary(pageModels.peek()),
    get_spatial_tree: async (args) => spatialTreeOf(pageModels.peek(), args),
    build_schedule: (args) => buildSchedule(args, pageScheduleHost(openTablesPanel)),
    compare_models: compareModels,
    run_clash: (args) => runClashTool(args),
    save_view: (args) => saveViewTool(args),
  },
};

/** Installs the left panel's host; a failure only leaves a warning. */
export function startNativeToolHost(): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  installToolHost(NATIVE_VIEWER, NATIVE_EXTRAS, NATIVE_SERVICES)
    .then((s) => {
      if (stopped) s();
      else stop = s;
    })
    .catch((err: unknown) => console.warn(`[automation] host not installed: ${errorText(err)}`));
  return () => {
    stopped = true;
    stop?.();
  };
}
