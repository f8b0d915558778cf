// One export from the panel's options: picks the route, calls the desktop's exporter and turns
// its reply or error into what the panel shows. The calls come in through `ExportDeps` so the
// rules can be exercised without a desktop.

import { runPageIfc, SaveFailed } from './page_route';
import { runIfc5, runPageGlb, runUsda, type MeshRequest, type MeshRouteDeps } from './mesh_routes';
import {
  chooseIfcRoute,
  EXPORT_FAILURES,
  headerApplication,
  isExportable,
  mergeDeclined,
  nativeReplySaved,
  type ExportFailureCode,
  type PanelSchema,
  type RouteModel,
  type Scope,
} from './routes';

export const ORGANIZATION = 'Norvel';
export const DEFAULT_WEB_DOMAIN = 'quovix.app';
export { SAVE_CANCELLED } from './page_route';
import { SAVE_CANCELLED } from './page_route';
/** How the desktop's saver starts a failed write. */
const SAVE_ERROR_PREFIX = 'save error: ';

export const TEXTS = {
  saveFailedTitle: 'Could not save the export',
  saveFailedBody: 'The file could not be written to disk:',
  failedTitle: 'Export failed',
} as const;

export type MergeContainers = '' | 'single' | 'by-name';
export type MergeStoreys = 'by-name-then-elevation' | 'by-name' | 'by-elevation';

export interface PanelOptions {
  projectName: string;
  scope: Scope;
  selectedModelId: string;
  target: '' | PanelSchema;
  visibleOnly: boolean;
  applyChanges: boolean;
  assumeSharedUnit: boolean;
  mergeSites: MergeContainers;
  mergeBuildings: MergeContainers;
  mergeStoreys: MergeStoreys;
  deleteEmptyContainers: boolean;
  /** IFC5 only: write meshes. */
  includeGeometry: boolean;
  /** IFC5 only: drop properties without an IFC5 definition. */
  onlyKnownProperties: boolean;
  /** Tessellation of GLB and USDA; "" is the viewer's own. */
  meshLevel: string;
}

export interface ExportDeps extends MeshRouteDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  log(line: string): void;
  version: string;
  webDomain: string;
  nativeEdits: boolean;
  isolationActive: boolean;
  /** The deletions the desktop confirmed in a model, its own ids. */
  deletedOf?(model: RouteModel): readonly number[];
  /** Whether IFC5 defines a property; absent when no definitions are at hand. */
  knownIfc5Property?(setName: string, name: string): boolean;
  /** The GlobalId of an element as a page-assembled GLB numbers it. */
  globalIdOf?(expressId: number): string | undefined;
}

export type Outcome =
  | { kind: 'saved'; path: string; federated: number; ifc5Dropped?: number }
  | { kind: 'cancelled' }
  | { kind: 'failed'; title: string; body: string; error: string; reason?: string };

/** The name a file gets when the project name is left empty. */
export function defaultProjectName(models: readonly RouteModel[], options: PanelOptions): string {
  const exportable = models.filter(isExportable);
  const chosen =
    options.scope === 'single'
      ? (exportable.find((m) => m.id === options.selectedModelId) ?? exportable[0])
      : exportable[0];
  const bare = (chosen?.name ?? '').replace(/\.(ifc|ifcx)$/i, '');
  return bare === '' ? 'model' : bare;
}

export function baseName(models: readonly RouteModel[], options: PanelOptions): string {
  const typed = options.projectName.trim();
  return typed === '' ? defaultProjectName(models, options) : typed;
}

export function headerValues(deps: Pick<ExportDeps, 'version' | 'webDomain'>) {
  const application = headerApplication(deps.version);
  return {
    application,
    organization: ORGANIZATION,
    description: `Exported by ${application} (${deps.webDomain})`,
  };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error)
    return String((error as { message: unknown }).message);
  return String(error);
}

/** What the panel shows for an error an export ended with. */
export function failureOf(error: unknown): Outcome {
  const text = errorText(error);
  if (text === SAVE_CANCELLED) return { kind: 'cancelled' };
  if (text in EXPORT_FAILURES) {
    const code = text as ExportFailureCode;
    return {
      kind: 'failed',
      title: TEXTS.failedTitle,
      body: EXPORT_FAILURES[code],
      error: EXPORT_FAILURES[code],
      reason: code.slice('export:'.length),
    };
  }
  if (error instanceof SaveFailed || text.startsWith(SAVE_ERROR_PREFIX))
    return {
      kind: 'failed',
      title: TEXTS.saveFailedTitle,
      body: TEXTS.saveFailedBody,
      error: text,
    };
  return { kind: 'failed', title: TEXTS.failedTitle, body: text, error: text };
}

function replyOf(reply: unknown): Record<string, unknown> {
  return typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
}

function savedOrFail(reply: Record<string, unknown>): string {
  // An empty path means nothing was written, whatever else the reply says.
  if (!nativeReplySaved(reply)) throw new Error('The export returned no saved file.');
  return reply.path as string;
}

function mb(bytes: unknown): string {
  return (Number(bytes) / (1024 * 1024)).toFixed(2);
}

async function ifcRoute(
  models: readonly RouteModel[],
  options: PanelOptions,
  zip: boolean,
  deps: ExportDeps,
): Promise<Outcome> {
  const route = chooseIfcRoute({
    models,
    scope: options.scope,
    selectedModelId: options.selectedModelId,
    target: options.target,
    visibleOnly: options.visibleOnly,
    applyChanges: options.applyChanges,
    zip,
    nativeEdits: deps.nativeEdits,
    isolationActive: deps.isolationActive,
    ...(deps.bridge === undefined ? {} : { bridge: deps.bridge }),
  });
  const base = baseName(models, options);
  const header = headerValues(deps);
  const schema = options.target === '' ? null : options.target;
  if (route.kind === 'fail') throw new Error(route.code);
  if (route.kind === 'native-single') {
    const reply = replyOf(
      await deps.invoke('export_ifc_native', {
        path: route.model.sourcePath,
        modelId: route.model.id,
        applyNativeEdits: options.applyChanges,
        filename: `${base}.ifc`,
        included: route.included,
        schema,
        description: header.description,
        author: '',
        organization: header.organization,
        application: header.application,
      }),
    );
    const path = savedOrFail(reply);
    deps.log(
      `[export] native IFC: ${String(reply.written)}/${String(reply.total)} entities, ` +
        `${mb(reply.bytes)} MB in ${String(reply.ms)} ms -> ${path}`,
    );
    return { kind: 'saved', path, federated: 0 };
  }
  if (route.kind === 'native-merge') {
    let reply: Record<string, unknown>;
    try {
      reply = replyOf(
        await deps.invoke('export_ifc_merged_native', {
          applyNativeEdits: options.applyChanges,
          models: route.models.map((m) => ({ path: m.sourcePath, id: m.id, included: [] })),
          filename: `${base}.ifc`,
          schema,
          description: header.description,
          application: header.application,
          unitReconciliation: options.assumeSharedUnit ? 'assume-shared' : 'normalize',
          mergeSites: options.mergeSites,
          mergeBuildings: options.mergeBuildings,
          mergeStoreys: options.mergeStoreys,
          dropEmptyContainers: options.deleteEmptyContainers,
        }),
      );
    } catch (err) {
      const text = errorText(err);
      if (!mergeDeclined(text)) throw err;
      deps.log(`[export] native merge declined: ${text}`);
      return pageIfc(route.models, options, zip, deps, `native merge declined: ${text}`);
    }
    const path = savedOrFail(reply);
    const warnings = Array.isArray(reply.warnings) ? reply.warnings : [];
    for (const w of warnings) deps.log(`[export] merge warning: ${String(w)}`);
    deps.log(
      `[export] native merge: ${String(reply.models)} models, ${String(reply.written)} entities, ` +
        `${mb(reply.bytes)} MB in ${String(reply.ms)} ms -> ${path}`,
    );
    return { kind: 'saved', path, federated: Number(reply.federatedModelCount) || 0 };
  }
  if (route.kind === 'ifc5') {
    const saved = await runIfc5(
      {
        model: route.model,
        base,
        includeGeometry: options.includeGeometry,
        applyChanges: options.applyChanges,
        visibleOnly: options.visibleOnly,
        isolationActive: deps.isolationActive,
        knownProperty:
          options.onlyKnownProperties && deps.knownIfc5Property
            ? (set, name) => deps.knownIfc5Property!(set, name)
            : undefined,
        faithfulEdits: deps.nativeEdits,
        meshLevel: '',
        author: 'Quovix',
      },
      deps,
    );
    return { kind: 'saved', path: saved.path, federated: 0, ifc5Dropped: saved.dropped };
  }
  if (route.log) deps.log(route.log);
  return pageIfc(route.models, options, zip, deps, route.blocker);
}

async function pageIfc(
  models: readonly RouteModel[],
  options: PanelOptions,
  zip: boolean,
  deps: ExportDeps,
  reason: string | undefined,
): Promise<Outcome> {
  const saved = await runPageIfc(
    {
      models,
      base: baseName(models, options),
      target: options.target,
      zip,
      visibleOnly: options.visibleOnly,
      applyChanges: options.applyChanges,
      isolationActive: deps.isolationActive,
      unitReconciliation: options.assumeSharedUnit ? 'assume-shared' : 'normalize',
      mergeSites: options.mergeSites,
      mergeBuildings: options.mergeBuildings,
      mergeStoreys: options.mergeStoreys,
      deleteEmptyContainers: options.deleteEmptyContainers,
      header: headerValues(deps),
      reason,
    },
    deps,
  );
  return { kind: 'saved', path: saved.path, federated: saved.federated };
}

/** The models a mesh export writes: the chosen one, or every exportable model. */
function meshCandidates(models: readonly RouteModel[], options: PanelOptions): RouteModel[] {
  const exportable = models.filter(isExportable);
  return options.scope === 'single'
    ? exportable.filter((m) => m.id === options.selectedModelId)
    : exportable;
}

function meshRequest(
  models: readonly RouteModel[],
  candidates: readonly RouteModel[],
  options: PanelOptions,
  deps: ExportDeps,
): MeshRequest {
  return {
    models: candidates,
    base: baseName(models, options),
    applyChanges: options.applyChanges,
    visibleOnly: options.visibleOnly,
    isolationActive: deps.isolationActive,
    meshLevel: options.meshLevel,
    deleted: (m) => deps.deletedOf?.(m) ?? [],
  };
}

async function glbRoute(
  models: readonly RouteModel[],
  options: PanelOptions,
  deps: ExportDeps,
): Promise<Outcome> {
  const candidates = meshCandidates(models, options);
  const only = candidates[0];
  if (only === undefined) throw new Error('export:no-elements');
  const native = deps.bridge !== false && !!only.sourcePath;
  if (candidates.length !== 1 || !native || only.placementShift) {
    const path = await runPageGlb(
      meshRequest(models, candidates, options, deps),
      (id) => deps.globalIdOf?.(id),
      deps,
    );
    return { kind: 'saved', path, federated: 0 };
  }
  const isolated = options.visibleOnly && deps.isolationActive ? [...(only.isolated ?? [])] : null;
  const reply = replyOf(
    await deps.invoke('export_glb_native', {
      path: only.sourcePath,
      modelId: only.id,
      applyNativeEdits: options.applyChanges,
      filename: `${baseName(models, options)}.glb`,
      isolated,
      hidden: options.visibleOnly ? [...only.hidden] : [],
      lit: true,
      emissive: false,
    }),
  );
  const path = savedOrFail(reply);
  deps.log(
    `[export] native GLB: ${String(reply.meshes)} meshes, ${String(reply.triangles)} triangles, ` +
      `${mb(reply.bytes)} MB in ${String(reply.ms)} ms -> ${path}`,
  );
  return { kind: 'saved', path, federated: 0 };
}

export type ExportKind = 'ifc' | 'ifczip' | 'glb' | 'usda';

/** Runs one export to its end; never throws. */
export async function runExport(
  kind: ExportKind,
  models: readonly RouteModel[],
  options: PanelOptions,
  deps: ExportDeps,
): Promise<Outcome> {
  try {
    if (kind === 'glb') return await glbRoute(models, options, deps);
    if (kind === 'usda') {
      const candidates = meshCandidates(models, options);
      if (candidates.length === 0) throw new Error('export:no-elements');
      const path = await runUsda(meshRequest(models, candidates, options, deps), deps);
      return { kind: 'saved', path, federated: 0 };
    }
    return await ifcRoute(models, options, kind === 'ifczip', deps);
  } catch (err) {
    const outcome = failureOf(err);
    if (outcome.kind === 'failed') deps.log(`Export failed: ${outcome.error}`);
    return outcome;
  }
}

const SCHEMA_ORDER: Record<PanelSchema, number> = { IFC2X3: 1, IFC4: 2, IFC4X3: 3, IFC5: 4 };

/** The line shown under the schema select when the export converts, or null when it does not. */
export function schemaNote(
  source: '' | PanelSchema,
  target: '' | PanelSchema,
): { level: 'info' | 'warning'; text: string } | null {
  if (source === '' || target === '' || source === target) return null;
  const upgrade = SCHEMA_ORDER[target] > SCHEMA_ORDER[source];
  const what = upgrade
    ? 'Schema upgrade — entity types are mapped to the newer schema.'
    : 'Schema downgrade — some data may be lost.';
  return { level: upgrade ? 'info' : 'warning', text: `${source} → ${target} — ${what}` };
}
