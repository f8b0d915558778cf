// export_model: the export panel's own run over every open model merged into one file, with the
// options the call gives stored in the panel's settings first (those left out keep theirs).
// The answer waits for the run: a failed export is the caller's error, not an "ok" that only the
// log contradicts.

import {
  exportOptions,
  routeModelOf,
  startExport,
  currentVisibility,
} from '../../panels/export/ExportPanel';
import {
  baseName,
  type ExportKind,
  type Outcome,
  type PanelOptions,
} from '../../panels/export/run';
import type { RouteModel } from '../../panels/export/routes';
import { exportBusy } from '../../panels/export/state';
import type { ToolArgs, ToolResult } from '../../panels/assistant/executor';
import { pageModels } from '../../data/sync/models';

export interface ExportToolDeps {
  busy: () => boolean;
  options: { peek(): PanelOptions; value: PanelOptions };
  models: () => readonly RouteModel[];
  /** Runs the export to its end: its outcome, or null when none started. */
  start: (kind: ExportKind) => Promise<Outcome | null>;
}

export const PAGE_EXPORT: ExportToolDeps = {
  busy: () => exportBusy.peek(),
  options: exportOptions,
  models: () => {
    const seen = currentVisibility();
    return pageModels.peek().map((m) => routeModelOf(m, seen));
  },
  start: (kind) => startExport(kind),
};

const SCHEMAS = ['IFC2X3', 'IFC4', 'IFC4X3', 'IFC5'] as const;

export async function exportModelTool(
  args: ToolArgs,
  deps: ExportToolDeps = PAGE_EXPORT,
): Promise<ToolResult> {
  if (deps.busy()) return { error: 'An export is already running.' };
  const format = typeof args.format === 'string' && args.format.trim() ? args.format.trim() : 'ifc';
  if (format !== 'ifc' && format !== 'glb' && format !== 'usda')
    return { error: `Unknown format: ${format}. Use ifc, glb or usda.` };
  const patch: Partial<PanelOptions> = { scope: 'merged' };
  if (typeof args.fileName === 'string')
    patch.projectName = args.fileName.trim().replace(/\.[^.]*$/, '');
  if (typeof args.visibleOnly === 'boolean') patch.visibleOnly = args.visibleOnly;
  if (typeof args.applyMutations === 'boolean') patch.applyChanges = args.applyMutations;
  const target = typeof args.targetSchema === 'string' ? args.targetSchema.toUpperCase() : '';
  if ((SCHEMAS as readonly string[]).includes(target))
    patch.target = target as PanelOptions['target'];
  const options = { ...deps.options.peek(), ...patch };
  deps.options.value = options;
  const extension = format === 'ifc' && options.target === 'IFC5' ? 'ifcx' : format;
  const file = `${baseName(deps.models(), options)}.${extension}`;
  const outcome = await deps.start(format);
  if (outcome?.kind === 'failed') return { error: `Export failed: ${outcome.error}` };
  return {
    ok: true,
    format,
    file,
    note: 'Export started — the file downloads in the browser.',
  };
}
