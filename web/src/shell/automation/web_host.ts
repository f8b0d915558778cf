// The tool host of the main web viewer (web viewer mode in the desktop): the catalogue with the
// viewer's own open_file, 48 tools. The canvas serves the camera, measuring and screenshots; the
// shared stores and the page's section plane serve what the view shows. The operations not
// wired here answer through the executor's stand-ins.

import { elementGeometry } from '../../data/sync/element_geometry';
import type { UrlOpener } from '../host/url_open';
import { startColorizeSync } from '../../data/sync/colors';
import type { PageModel } from '../../data/sync/models';
import {
  executeTool,
  STAND_IN_SERVICES,
  type ToolArgs,
  type ToolServices,
  type ToolViewer,
} from '../../panels/assistant/executor';
import { installPageTools, pageTools } from '../../panels/assistant/relay_session';
import type { Json } from '../../panels/assistant/schema';
import { errorText, hasBridge } from '../../platform/ipc';
import { sectionStore, type SectionStore } from '../../viewer/section/section_store';
import { formatLength, unitSystemFor } from '../../viewer/measure/units';
import type { Box3 } from '../../viewer/types';
import { installToolHost, type ExtraTool } from './host';
import { pageModels } from '../../data/sync/models';
import { compareModelsTool } from '../../panels/compare/automation';
import { buildSchedule } from '../../panels/tables/schedule';
import { pageScheduleHost } from '../../panels/tables/schedule_host';
import type { CanvasTools } from '../host/canvas_tools';
import {
  browserCompareHost,
  compareModels,
  compareStore,
  requestComparePanel,
} from '../host/BrowserCompare';
import { actOnIds, matchOver, viewTools, type ViewHost, type YUpBox } from './view_tools';
import { idsServices } from './ids_services';
import { modelSummary, spatialTreeOf } from './model_tools';
import { runClashTool } from './clash_tool';
import { saveViewTool } from './save_view_tool';
import { browserClashDeps, browserSaveView } from '../host/browser_tools';
import { dataServices, matchRules } from './page_data';

export interface WebModels {
  (): readonly { id: string; name: string }[];
}

/** What the host reaches of the page's viewer. */
export interface WebView {
  /** The open models as the panels read them. */
  models(): readonly PageModel[];
  /** The scene's bounds, null before anything is drawn. */
  modelBounds(): Box3 | null;
  /** A view command of the canvas ("fitAll", "viewTop", ...); false while no canvas is attached. */
  viewCommand(id: string): boolean;
  /** The canvas's own fit, for when no tools are attached. */
  fitCamera(): void;
  /** The drawn frame as a PNG, once the GPU has finished it; null without a renderer. */
  capture(): Promise<Blob | null>;
  section?: SectionStore;
  /** Draws a distance measurement between two points of the scene. */
  drawDistance?(a: number[], b: number[]): void;
  /** The first model's metres per length unit, for the measured text. */
  lengthUnitScale?(): number | null;
  /** True while an open runs (the batch or the loader). */
  busy?(): boolean;
  /** The open's failure the page shows now, or null. */
  openProblem?(): unknown;
  /** The canvas's tools, for the schedule and the comparison; null while none is attached. */
  canvasTools?(): CanvasTools | null;
  /** Opens models from URLs and remembers the last such open. */
  urlOpener?: UrlOpener;
}

declare global {
  interface Window {
    /** The browser build's tool entry, as the relay calls it; the browser checks drive it. */
    __quovixTool?: (name: string, args?: ToolArgs) => Promise<unknown>;
  }
}

export const OPEN_POLL_MS = 250;
export const OPEN_WAIT_MS = 300_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function problemText(problem: unknown): string {
  if (problem === null || typeof problem !== 'object') return String(problem);
  const p = problem as { message?: unknown; kind?: unknown };
  return typeof p.message === 'string' && p.message ? p.message : String(p.kind ?? 'error');
}

function yUp(box: Box3 | null): YUpBox | null {
  return box
    ? { min: [box.min.x, box.min.y, box.min.z], max: [box.max.x, box.max.y, box.max.z] }
    : null;
}

function elementBox(globalId: number): YUpBox | null {
  const b = elementGeometry.peek().boundsOf?.(globalId);
  return b ? { min: [...b.min], max: [...b.max] } : null;
}

function centre(b: YUpBox): number[] {
  return b.min.map((v, k) => (v + b.max[k]!) / 2);
}

const PRESETS: Readonly<Record<string, string>> = {
  top: 'viewTop',
  bottom: 'viewBottom',
  front: 'viewFront',
  back: 'viewBack',
  left: 'viewLeft',
  right: 'viewRight',
};

function dataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('The frame could not be read.'));
    reader.readAsDataURL(blob);
  });
}

/** The canvas as the tools' viewer. */
export function webViewer(view: WebView): ToolViewer {
  const opener = view.urlOpener;
  return {
    ...(opener
      ? { openUrl: (url: string, add: boolean, name?: string) => opener.openUrl(url, add, name) }
      : {}),
    fitView: () => {
      if (!view.viewCommand('fitAll')) view.fitCamera();
    },
    cameraPreset: (preset) => {
      const id = PRESETS[preset];
      if (id) view.viewCommand(id);
    },
    // The straight distance between the two boxes' centres, drawn as a measurement.
    measureBetween: async (a, b) => {
      const boxA = elementBox(a);
      const boxB = elementBox(b);
      if (!boxA || !boxB) return null;
      const ca = centre(boxA);
      const cb = centre(boxB);
      const meters = Math.hypot(ca[0]! - cb[0]!, ca[1]! - cb[1]!, ca[2]! - cb[2]!);
      view.drawDistance?.(ca, cb);
      const system = unitSystemFor(view.lengthUnitScale?.() ?? 1);
      return { meters, text: formatLength(meters, system) };
    },
    screenshot: async () => {
      const png = await view.capture();
      return png ? dataUrl(png) : null;
    },
    modelBounds: () => yUp(view.modelBounds()),
  };
}

/** The web viewer's view tools: the page's section plane. */
export function webViewHost(view: WebView): ViewHost {
  const section = view.section ?? sectionStore;
  return {
    models: () => view.models(),
    section: (state) => {
      if (!state) return section.setEnabled(false);
      section.setAxis(state.axis);
      section.setPosition(state.position);
      section.setFlipped(state.flipped);
      section.setEnabled(true);
    },
    sceneBounds: () => yUp(view.modelBounds()),
    elementBounds: elementBox,
  };
}

/** The services of the web viewer's host; without a view, the view tools stand in. */
export function webServices(models: WebModels, view?: WebView): ToolServices {
  const data = dataServices();
  const base: ToolServices = {
    ...STAND_IN_SERVICES,
    ...data,
    ...idsServices(),
    modelCount: () => models().length,
    match: matchRules,
    tools: {
      ...STAND_IN_SERVICES.tools,
      ...data.tools,
      ...webPanelTools(() => view?.canvasTools?.() ?? null),
      ...webModelTools(() => (view ? view.models() : pageModels.peek())),
    },
  };
  if (!view) return base;
  const opener = view.urlOpener;
  return {
    ...base,
    ...(opener ? { lastUrlOpen: () => opener.lastUrlOpen() } : {}),
    match: (rules, combinator) => matchOver(view.models(), rules, combinator),
    act: actOnIds,
    tools: {
      ...base.tools,
      ...viewTools(webViewHost(view)),
    },
  };
}

/** open_file of the web viewer; with the view's open state it answers once the open is over. */
export function webOpenFile(models: WebModels, view?: WebView): ExtraTool {
  return {
    name: 'open_file',
    description:
      'Open a model from a path on THIS computer (.ifc, .ifczip, .ifcx, or a federation setup). Replaces the open models.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: 'Absolute file path' },
        paths: { type: 'array', items: { type: 'string' } },
      },
    },
    run: async (args) => {
      const paths = (Array.isArray(args.paths) ? args.paths : [])
        .concat(args.path === undefined ? [] : [args.path])
        .filter((p): p is string => typeof p === 'string' && p.trim() !== '');
      if (paths.length === 0) return { error: 'Pass path or paths.' };
      const open = window.__quovixOpenPaths;
      if (typeof open !== 'function') return { error: 'The viewer is not ready to open files.' };
      const listed = () => models().map((m) => ({ id: m.id, name: m.name })) as Json[];
      const before = view?.openProblem?.() ?? null;
      open(paths);
      const busy = view?.busy;
      if (!busy) return { ok: true, models: listed() };
      const deadline = Date.now() + OPEN_WAIT_MS;
      while (busy() && Date.now() < deadline) await sleep(OPEN_POLL_MS);
      if (busy())
        return {
          ok: false,
          note: 'Still loading. Call get_model_summary later.',
          models: listed(),
        };
      const problem = view?.openProblem?.() ?? null;
      if (problem !== null && problem !== before)
        return { ok: false, error: problemText(problem), models: listed() };
      return { ok: true, models: listed() };
    },
  };
}

/** The summary and the spatial tree over the viewer's models. */
export function webModelTools(models: () => readonly PageModel[]): ToolServices['tools'] {
  return {
    get_model_summary: async () => modelSummary(models()),
    get_spatial_tree: async (args) => spatialTreeOf(models(), args),
  };
}

/**
 * The tools of this viewer's own panels: the schedule, the comparison, the clash run and the
 * saved views. Inside the desktop the clash and views panels are the side panels, reached as the
 * native layout reaches them; in a browser they are this page's tabs.
 */
export function webPanelTools(
  tools: () => CanvasTools | null,
  desktop: () => boolean = hasBridge,
): ToolServices['tools'] {
  return {
    run_clash: (args) =>
      desktop() ? runClashTool(args) : runClashTool(args, browserClashDeps(tools)),
    save_view: (args) => (desktop() ? saveViewTool(args) : browserSaveView(args)),
    build_schedule: (args) => buildSchedule(args, pageScheduleHost()),
    compare_models: (args) =>
      compareModelsTool(args, {
        models: () => compareModels(pageModels.peek()),
        store: compareStore(),
        open: requestComparePanel,
        run: () => compareStore().run(browserCompareHost(tools)),
      }),
  };
}

/** Installs the web viewer's host: the control server's inside the desktop, the relay's in a
 *  browser (which has no control server); the stop operation. */
export function startWebToolHost(models: WebModels, view?: WebView): () => void {
  const services = webServices(models, view);
  const viewer: ToolViewer = view ? webViewer(view) : {};
  if (!hasBridge()) {
    installPageTools(viewer, (name, args, v) =>
      executeTool(name, args as ToolArgs, v as ToolViewer, services),
    );
    const entry = (name: string, args: ToolArgs = {}) => executeTool(name, args, viewer, services);
    window.__quovixTool = entry;
    return () => {
      pageTools.value = null;
      if (window.__quovixTool === entry) delete window.__quovixTool;
    };
  }
  // No side panel of this page mirrors the colour panel's colours to the canvas: the host does.
  const stopColors = view ? startColorizeSync() : () => {};
  let stop: (() => void) | null = null;
  let stopped = false;
  installToolHost(viewer, [webOpenFile(models, view)], services)
    .then((s) => {
      if (stopped) s();
      else stop = s;
    })
    .catch((err: unknown) => console.warn(`[automation] host not installed: ${errorText(err)}`));
  return () => {
    stopped = true;
    stop?.();
    stopColors();
  };
}
