// Which exporter writes an IFC request: the desktop's native commands, which read the source
// file from disk, or the page's own exporters over a full parse. The native ones are faster and
// lighter but cannot filter by hiding, shift placements or write edits the page holds; every
// rule here says when a request has to take the page route instead.

import { ifcxRouteRefusal } from '../../data/export/ifcx_route';

/** Failure codes carried as error messages inside an export, with the text the user sees. */
export const EXPORT_FAILURES = {
  'export:no-elements': 'The current selection contains no exportable elements.',
  'export:ifc5-merge': 'IFC5 export supports one model. Choose a single model.',
  'export:ifcx-step': 'An IFC5 source cannot currently be exported as IFC STEP.',
  'export:native-store-hide':
    'This native IFC route cannot apply a hide-only filter. Use isolation instead.',
  'export:native-store-too-large':
    'This export requires a full WebView parse, but the source model is too large.',
} as const;

export type ExportFailureCode = keyof typeof EXPORT_FAILURES;

/** The error reason recorded for a failure code ("export:no-elements" -> "no-elements"). */
export function failureReason(code: ExportFailureCode): string {
  return code.slice('export:'.length);
}

export type PanelSchema = 'IFC2X3' | 'IFC4' | 'IFC4X3' | 'IFC5';

/** A model's schema as the panel names it, from its schema version. */
export function panelSchemaOf(version: string): PanelSchema {
  if (version.startsWith('IFC2X3')) return 'IFC2X3';
  if (version.startsWith('IFC4X3')) return 'IFC4X3';
  if (version.startsWith('IFC5')) return 'IFC5';
  return 'IFC4';
}

/** A loaded model as the routes need it. */
export interface RouteModel {
  id: string;
  name: string;
  format: string; // "ifc", "ifcx", "scan", "glb", …
  /** The schema version the model's store reports ("IFC4", "IFC5", …); empty when unknown. */
  schemaVersion?: string | undefined;
  /** The file on disk when the desktop opened it; absent for a model the page holds alone. */
  sourcePath?: string | undefined;
  /** Added to the model's own ids where several models share one id space (mesh exports). */
  idOffset?: number | undefined;
  /** Ids the user hid (local ids of this model). */
  hidden: readonly number[];
  /** Ids of an active isolation in this model; absent when nothing is isolated. */
  isolated?: readonly number[] | undefined;
  /** Edits the page holds that the desktop has not been given. */
  unappliedEdits: boolean;
  /** A georeference or site-reference edit: only the page's exporter writes it. */
  georefEdited?: boolean;
  /** The model is placed with a shift of its own. */
  placementShift: boolean;
  /** The source file's size in bytes; null or absent when unknown. */
  fileSize?: number | null | undefined;
}

export function isExportable(model: RouteModel): boolean {
  return model.format !== 'scan' && model.format !== 'glb';
}

export type Scope = 'merged' | 'single';

/** The scope on opening: one exportable model means "single", else the current choice. */
export function scopeOnOpen(models: readonly RouteModel[], current: Scope): Scope {
  return models.filter(isExportable).length === 1 ? 'single' : current;
}

export interface IfcRequest {
  models: readonly RouteModel[];
  scope: Scope;
  selectedModelId: string;
  /** "" keeps each model's schema. */
  target: '' | PanelSchema;
  visibleOnly: boolean;
  applyChanges: boolean;
  zip: boolean;
  /** Native edits are on: the desktop holds the page's edits. */
  nativeEdits: boolean;
  isolationActive: boolean;
  /** Whether the desktop bridge is there to run the native exporters; absent counts as there.
   * A page in a plain browser still knows the record path of a dropped file, but nothing can
   * read that path, so without the bridge every request takes the page's own route. */
  bridge?: boolean;
}

export type IfcRoute =
  | { kind: 'fail'; code: ExportFailureCode }
  | { kind: 'ifc5'; model: RouteModel }
  | { kind: 'native-single'; model: RouteModel; included: number[] }
  | { kind: 'native-merge'; models: RouteModel[] }
  | { kind: 'page'; models: RouteModel[]; log?: string; blocker?: string };

interface Sets {
  hidden: Set<number>;
  isolated?: Set<number> | undefined;
}

function setsOf(model: RouteModel, request: IfcRequest): Sets {
  const hidden = new Set(request.visibleOnly ? model.hidden : []);
  const isolated =
    request.visibleOnly && request.isolationActive ? new Set(model.isolated ?? []) : undefined;
  return { hidden, isolated };
}

function candidatesOf(request: IfcRequest): RouteModel[] {
  const exportable = request.models.filter(isExportable);
  const chosen =
    request.scope === 'single'
      ? exportable.filter((m) => m.id === request.selectedModelId)
      : exportable;
  return chosen.filter((m) => {
    const { hidden, isolated } = setsOf(m, request);
    if (!isolated) return true;
    for (const id of isolated) if (!hidden.has(id)) return true;
    return false;
  });
}

/** Hidden ids without an isolation: the native filter is an allowlist and cannot express it. */
function hideOnly(model: RouteModel, request: IfcRequest): boolean {
  return request.visibleOnly && !request.isolationActive && model.hidden.length > 0;
}

/** A source the native exporters can read: a path on disk and a desktop to read it. */
function nativeSource(model: RouteModel, request: IfcRequest): boolean {
  return request.bridge !== false && model.sourcePath !== undefined && model.sourcePath !== '';
}

function pendingEdits(model: RouteModel, request: IfcRequest): boolean {
  if (!request.applyChanges) return false;
  return (model.unappliedEdits && !request.nativeEdits) || model.georefEdited === true;
}

/** Why several models cannot take the native merge, or null when they can. */
export function mergeBlocker(models: readonly RouteModel[], request: IfcRequest): string | null {
  if (request.zip) return 'zip export requested';
  if (request.visibleOnly && request.isolationActive)
    return 'native filtered IFC does not yet preserve inverse properties, quantities and hierarchy';
  for (const m of models) {
    if (!nativeSource(m, request)) return `${m.name}: no source path (not opened from disk)`;
    if (pendingEdits(m, request)) return `${m.name}: has unapplied edits`;
    if (m.placementShift) return `${m.name}: has an origin-shift transform`;
    if (hideOnly(m, request))
      return `${m.name}: hide-only filter (the native filter is an allowlist)`;
  }
  return null;
}

export function mergeSkippedLog(blocker: string): string {
  return `[export] native merge skipped — ${blocker}; using the webview route`;
}

/** The route of an IFC (or IFC5) request, in the order the rules apply. */
export function chooseIfcRoute(request: IfcRequest): IfcRoute {
  const candidates = candidatesOf(request);
  const first = candidates[0];
  if (first === undefined) return { kind: 'fail', code: 'export:no-elements' };

  const refusal = ifcxRouteRefusal(
    request.target,
    candidates.map((m) => ({
      schemaVersion: m.format === 'ifcx' ? 'IFC5' : (m.schemaVersion ?? ''),
    })),
  );
  if (refusal) return { kind: 'fail', code: refusal.code };
  if (request.target === 'IFC5') return { kind: 'ifc5', model: first };

  if (candidates.length === 1) {
    const model = first;
    const native =
      !request.zip &&
      nativeSource(model, request) &&
      !pendingEdits(model, request) &&
      !model.placementShift &&
      !request.isolationActive &&
      !hideOnly(model, request);
    if (native) return { kind: 'native-single', model, included: [] };
    return { kind: 'page', models: candidates };
  }

  const blocker = mergeBlocker(candidates, request);
  if (blocker) return { kind: 'page', models: candidates, log: mergeSkippedLog(blocker), blocker };
  return { kind: 'native-merge', models: candidates };
}

/** A native merge error that sends the request to the page route rather than failing it. */
export function mergeDeclined(error: string): boolean {
  return error.includes('UNIT_RESCALE_REQUIRED') || error.includes('ID_SPACE_OVERFLOW');
}

/** A native reply with an empty path wrote nothing: it counts as a failure. */
export function nativeReplySaved(reply: { path?: unknown }): boolean {
  return typeof reply.path === 'string' && reply.path !== '';
}

/** The header application: the product's name and this program's own version. */
export function headerApplication(version: string): string {
  return `Quovix ${version}`;
}
