// The tool host of the native layout's left panel: the native viewport as the tools' viewer, the
// page's models for the summary, the filter engine for selectors, the isolation for isolating,
// and the desktop's own tools (open a file, the camera pose). Features not wired here answer
// through the executor's stand-ins.

import { isolationGroups, isolationStore } from '../../data/stores/isolation';
import { pageModels, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { SpatialNode as StoreNode } from '../../data/model_store';
import { walkSpatialTrees, type SpatialNode } from '../../panels/assistant/query';
import {
  NOT_AVAILABLE,
  STAND_IN_SERVICES,
  type ToolResult,
  type ToolServices,
  type ToolViewer,
} from '../../panels/assistant/executor';
import type { Json } from '../../panels/assistant/schema';
import { errorText, invoke } from '../../platform/ipc';
import { OPEN_FAILED_PREFIX, openRequest } from '../layout/open_files';
import { postNotice } from '../../platform/features/notice/state';
import { installToolHost, type ExtraTool } from './host';
import { runClashTool } from './clash_tool';
import { saveViewTool } from './save_view_tool';
import { idsServices } from './ids_services';
import { dataServices, matchRules } from './page_data';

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

export const NATIVE_VIEWER: ToolViewer = {
  fitView: () => nativeTool('fit_all'),
  cameraPreset: (view) => nativeTool('view_' + view),
  elementsNearGridAxis: async () => [],
  screenshot: async () => {
    const base64 = await invoke('automation_screenshot', { maxSide: SCREENSHOT_MAX_SIDE });
    return 'data:image/png;base64,' + String(base64);
  },
};

function textList(value: Json | undefined): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

const stub = (name: string, description: string, parameters: Json): ExtraTool => ({
  name,
  description,
  parameters,
  run: async () => ({ error: NOT_AVAILABLE }),
});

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
    run: async (args) => {
      const paths = textList(args.paths);
      if (typeof args.path === 'string' && args.path.trim()) paths.push(args.path.trim());
      const request = openRequest(paths, args.add === true);
      if (!request) return { error: 'Pass path or paths.' };
      try {
        await invoke('native_open_paths', { ...request, hiddenPaths: [] });
      } catch (err) {
        postNotice(OPEN_FAILED_PREFIX + errorText(err), 'error');
        return { ok: false, note: STILL_LOADING, error: OPEN_FAILED_PREFIX + errorText(err) };
      }
      return { ok: true };
    },
  },
  stub('list_models', 'The models open in Quovix.', { type: 'object', properties: {} }),
  stub('close_model', 'Close one model by id or name.', {
    type: 'object',
    properties: {
      id: { type: 'string' },
      name: { type: 'string', description: 'Model name (file name)' },
    },
  }),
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

export const ISOLATION_KEY = 'ai-assistant';
const TYPE_LIMIT = 40;
const UNITS: [number, string][] = [
  [1, 'm'],
  [0.001, 'mm'],
  [0.01, 'cm'],
  [0.0254, 'in'],
  [0.3048, 'ft'],
];

/** "m", "mm", "cm", "in" or "ft" when the scale is within 0.1 % of one of them, else "m". */
export function lengthUnitName(scale: number): string {
  const hit = UNITS.find(([s]) => Math.abs(scale - s) <= s * 0.001);
  return hit ? hit[1] : 'm';
}

/** The open models' schema, unit, storeys and most frequent element types. */
export function modelSummary(models: readonly PageModel[]): ToolResult {
  const entries: Json[] = [];
  const storeys = new Set<string>();
  const counts = new Map<string, number>();
  let withGeometry = 0;
  for (const model of models) {
    const store = modelStoreOf(model.store);
    entries.push({
      name: model.name,
      schema: store?.schemaVersion || 'unknown',
      lengthUnit: lengthUnitName(store?.lengthUnitScale ?? 1),
    });
    if (!store) continue;
    for (const id of store.getEntitiesByType('IFCBUILDINGSTOREY')) {
      const name = store.entities.getName(id);
      if (name) storeys.add(name);
    }
    for (const global of model.meshIds) {
      withGeometry++;
      const type = store.entities.getTypeName(global - model.offset);
      if (type.toUpperCase().startsWith('IFC')) counts.set(type, (counts.get(type) ?? 0) + 1);
    }
  }
  const types = [...counts]
    .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
    .slice(0, TYPE_LIMIT)
    .map(([type, count]) => ({ type, count }));
  return { models: entries, totalGeometryElements: withGeometry, storeys: [...storeys], types };
}

function act(action: string, ids: number[], label: string): ToolResult | null {
  if (action !== 'isolate') return null;
  const others = isolationGroups.peek().filter((g) => g.key !== ISOLATION_KEY);
  isolationStore.set([...others, { key: ISOLATION_KEY, ids, label }]);
  return {};
}

/** A store's spatial node with global ids, as the tree walk takes it. */
export function spatialNodeOf(node: StoreNode, offset: number): SpatialNode {
  const out: SpatialNode = {
    id: node.expressId + offset,
    type: node.type,
    kind: node.type,
    name: node.name,
    elements: node.elements.map((id) => id + offset),
    children: node.children.map((c) => spatialNodeOf(c, offset)),
  };
  if (node.longName) out.longName = node.longName;
  if (typeof node.elevation === 'number') out.elevation = node.elevation;
  return out;
}

async function spatialTree(args: { [key: string]: Json }): Promise<ToolResult> {
  const models = pageModels.peek().map((m) => {
    const project = modelStoreOf(m.store)?.spatialHierarchy?.project;
    return { name: m.name, root: project ? spatialNodeOf(project, m.offset) : null };
  });
  return walkSpatialTrees(models, {
    maxDepth: typeof args.maxDepth === 'number' ? args.maxDepth : undefined,
    includeElements: args.includeElements === true,
  });
}

const DATA = dataServices();

export const NATIVE_SERVICES: ToolServices = {
  ...STAND_IN_SERVICES,
  ...DATA,
  ...idsServices(),
  modelCount: () => pageModels.value.length,
  match: matchRules,
  act,
  tools: {
    ...STAND_IN_SERVICES.tools,
    ...DATA.tools,
    get_model_summary: async () => modelSummary(pageModels.peek()),
    get_spatial_tree: spatialTree,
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
