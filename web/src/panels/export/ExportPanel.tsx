// The export panel: the options of the next export and its buttons. It keeps its options across
// openings, prepares them afresh whenever the window asks (exportPrepareRequest), and reports
// each run through the export state the window publishes.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { pageModels, type PageModel } from '../../data/sync/models';
import { isolatedIds } from '../../data/stores/isolation';
import { hubIdSet } from '../../platform/hub_keys';
import { hasBridge, invoke } from '../../platform/ipc';
import { saveBytes } from '../../platform/saves';
import { confirmDialog } from '../../platform/ui/confirm_dialog';
import { currentEditStore } from '../../data/edit/edit_store';
import type { AttributeNames, StepSource } from '../../data/export/step_exporter';
import type { GeorefEditValues, GeorefWrite } from '../../data/export/georef_write';
import { attributeLookupFrom } from '../../data/schema_attributes';
import { simplifiedLevels } from '../../data/simplify/state';
import {
  pageSimplificationStore,
  simplifiedFileName,
  type SimplificationStore,
} from '../simplify/store';
import { LARGE_TEXTS, NO_SOURCE_TEXT, SAVE_CANCELLED, sourceTextOf } from './page_route';
import { modelStoreOf } from '../../data/sync/store';
import { gatherNativeMeshes } from './native_meshes';
import { assembleGatheredGlb } from './page_glb';
import { gatherPageMeshes } from './page_meshes';
import { APP_VERSION } from '../../platform/version';
import { t } from '../../translations';
import {
  isExportable,
  panelSchemaOf,
  scopeOnOpen,
  type PanelSchema,
  type RouteModel,
} from './routes';
import {
  DEFAULT_WEB_DOMAIN,
  defaultProjectName,
  runExport,
  schemaNote,
  TEXTS,
  type ExportDeps,
  type ExportKind,
  type MergeContainers,
  type MergeStoreys,
  type Outcome,
  type PanelOptions,
} from './run';
import {
  exportBusy,
  exportFederationNote,
  exportFinished,
  exportIfc5Note,
  exportPrepareRequest,
  exportStarted,
} from './state';

export const DEFAULT_OPTIONS: PanelOptions = {
  projectName: '',
  scope: 'merged',
  selectedModelId: '',
  target: '',
  visibleOnly: false,
  applyChanges: true,
  assumeSharedUnit: false,
  mergeSites: '',
  mergeBuildings: '',
  mergeStoreys: 'by-name-then-elevation',
  deleteEmptyContainers: false,
  includeGeometry: true,
  onlyKnownProperties: true,
  meshLevel: '',
};

export const exportOptions = signal<PanelOptions>({ ...DEFAULT_OPTIONS });
/** The failure of the last export, shown until the user dismisses it or exports again. */
export const exportFailure = signal<Extract<Outcome, { kind: 'failed' }> | null>(null);
/** The product's web domain named in the header description. */
export const exportWebDomain = signal(DEFAULT_WEB_DOMAIN);

// The full store knows the schema best; the data seam every format has names it otherwise.
function schemaVersionOf(model: PageModel): string {
  const full = model.store ? modelStoreOf(model.store)?.schemaVersion : undefined;
  if (typeof full === 'string' && full !== '') return full;
  const seam = (model.store as { schema?: unknown } | null)?.schema;
  return typeof seam === 'string' ? seam : '';
}

/** What the viewer hides and isolates, in the page's global ids. */
export interface Visibility {
  hidden: Iterable<number>;
  /** Ids hidden by default after a load (openings, spaces): not the user's doing. */
  hiddenByDefault: { has(id: number): boolean };
  /** Null when nothing is isolated. */
  isolated: Iterable<number> | null;
}

const NOTHING_HIDDEN: Visibility = { hidden: [], hiddenByDefault: new Set(), isolated: null };

export function currentVisibility(): Visibility {
  return {
    hidden: hubIdSet('hidden.ids'),
    hiddenByDefault: hubIdSet('hidden.defaultIds'),
    isolated: isolatedIds.peek(),
  };
}

/** The model's own ids among global ones, ascending. */
function localIds(model: PageModel, ids: Iterable<number>): number[] {
  const out: number[] = [];
  for (const id of ids) {
    const local = id - model.offset;
    if (local > 0 && local <= model.maxExpressId) out.push(local);
  }
  return out.sort((a, b) => a - b);
}

export function routeModelOf(model: PageModel, seen: Visibility = NOTHING_HIDDEN): RouteModel {
  const userHidden = [...seen.hidden].filter((id) => !seen.hiddenByDefault.has(id));
  return {
    id: model.id,
    name: model.name,
    format: model.format,
    schemaVersion: schemaVersionOf(model),
    idOffset: model.offset,
    sourcePath: model.sourcePath === '' ? undefined : model.sourcePath,
    hidden: localIds(model, userHidden),
    isolated: seen.isolated === null ? undefined : localIds(model, seen.isolated),
    unappliedEdits: false,
    georefEdited: georefWriteOf(model.id) !== null,
    placementShift: false,
    fileSize: model.fileSizeBytes,
  };
}

/** "Visible only" on opening: on exactly when the user hid something or an isolation is on. */
export function visibleOnlyOnOpen(models: readonly PageModel[], seen: Visibility): boolean {
  if (seen.isolated !== null) return true;
  return models.some((m) => routeModelOf(m, seen).hidden.length > 0);
}

/** The target a scope and model start from: the source schema, "" for an IFC5 source. */
function sourceTarget(models: readonly PageModel[], options: PanelOptions): '' | PanelSchema {
  const exportable = models.filter((m) => isExportable(routeModelOf(m)));
  const chosen =
    options.scope === 'single'
      ? (exportable.find((m) => m.id === options.selectedModelId) ?? exportable[0])
      : exportable[0];
  if (!chosen) return '';
  const schema = chosen.format === 'ifcx' ? 'IFC5' : panelSchemaOf(schemaVersionOf(chosen));
  return schema === 'IFC5' ? '' : schema;
}

/** The options on opening the panel, from the last ones and the loaded models. */
export function prepareOptions(
  models: readonly PageModel[],
  last: PanelOptions,
  seen: Visibility = NOTHING_HIDDEN,
): PanelOptions {
  const exportable = models.filter((m) => isExportable(routeModelOf(m)));
  if (exportable.length === 0) return last;
  const kept = exportable.some((m) => m.id === last.selectedModelId);
  const next: PanelOptions = {
    ...last,
    selectedModelId: kept ? last.selectedModelId : exportable[0]!.id,
    scope: scopeOnOpen(
      models.map((m) => routeModelOf(m)),
      last.scope,
    ),
    visibleOnly: visibleOnlyOnOpen(models, seen),
  };
  return { ...next, target: sourceTarget(models, next) };
}

function sourceSchemaName(models: readonly PageModel[], options: PanelOptions): PanelSchema {
  return sourceTarget(models, options) || 'IFC5';
}

let attributeNames: Promise<AttributeNames> | null = null;

// The schema's attribute names, loaded once: edits by attribute name need their slots.
function schemaNames(): Promise<AttributeNames> {
  attributeNames ??= import('../../data/schema/schema_tables').then((tables) =>
    attributeLookupFrom(tables),
  );
  return attributeNames;
}

/** The model's georeference and site-reference edits, or null without either. */
function georefWriteOf(modelId: string): GeorefWrite | null {
  const edits = currentEditStore();
  const edit = edits.georefEditFor(modelId) as GeorefEditValues | null;
  const site = edits.siteRefEditFor(modelId) as { lat: number; lon: number } | null;
  return edit || site ? { edit: edit ?? null, site: site ?? null } : null;
}

/** A model's whole source with the page's edits and the confirmed deletions. */
async function pageSourceOf(model: RouteModel): Promise<StepSource> {
  const page = pageModels.peek().find((m) => m.id === model.id);
  if (!page) throw new Error(`${model.name}${NO_SOURCE_TEXT}`);
  const store = modelStoreOf(page.store);
  const text = await sourceTextOf(
    {
      name: model.name,
      resident: store?.source.isResident ? store.source : null,
      nativePath: hasBridge() ? model.sourcePath : undefined,
    },
    (cmd, args) => invoke(cmd as never, args as never) as Promise<unknown>,
  );
  const edits = currentEditStore();
  const source: StepSource = {
    text,
    overlay: edits.viewOf(model.id),
    deleted: localIds(page, edits.deletedIds.peek()),
    attributeNames: await schemaNames(),
    georef: georefWriteOf(model.id),
  };
  const schema = schemaVersionOf(page);
  if (schema !== '') source.schema = schema;
  return source;
}

/** The whole file a model's store holds in the page, or null for a store of fetched records. */
function residentOf(model: RouteModel): { bytes: Uint8Array } | null {
  const page = pageModels.peek().find((m) => m.id === model.id);
  const source = page ? modelStoreOf(page.store)?.source : undefined;
  if (!source?.isResident) return null;
  return { bytes: source.slice(0, source.byteLength) };
}

function nativeDeps(seen: Visibility): ExportDeps {
  return {
    pageSource: pageSourceOf,
    save: saveBytes,
    confirmLarge: (title, body) =>
      confirmDialog({
        title,
        body,
        confirmLabel: LARGE_TEXTS.confirm,
        cancelLabel: LARGE_TEXTS.cancel,
      }),
    invoke: (cmd, args) => invoke(cmd as never, args as never) as Promise<unknown>,
    log: (line) => console.info(line),
    version: APP_VERSION,
    webDomain: exportWebDomain.value,
    nativeEdits: hasBridge(),
    bridge: hasBridge(),
    isolationActive: seen.isolated !== null,
    deletedOf: (model) => {
      const page = pageModels.peek().find((m) => m.id === model.id);
      return page ? localIds(page, currentEditStore().deletedIds.peek()) : [];
    },
    // The desktop serves the triangles of what it opened; a file the page holds alone is meshed
    // again by the page's own engine.
    gatherMeshes: async (models, level) => {
      const native = hasBridge() ? models.filter((m) => m.sourcePath && !residentOf(m)) : [];
      // An IFCX store holds no STEP bytes for the engine; without prebuilt meshes at hand such a
      // model contributes none, as a model without them is skipped.
      const page = models.filter((m) => !native.includes(m) && m.format !== 'ifcx');
      const out = await gatherPageMeshes(page, level, {
        bytesOf: (m) => residentOf(m)?.bytes ?? null,
      });
      if (native.length > 0) {
        const desk = await gatherNativeMeshes(native, level, {
          pageModel: (id) => pageModels.peek().find((m) => m.id === id),
        });
        for (const [id, meshes] of desk) out.set(id, meshes);
      }
      return out;
    },
    assembleGlb: (meshes) => assembleGatheredGlb(meshes),
    // The assembled file numbers its nodes by page-wide id; each names its element's GlobalId.
    globalIdOf: (id) => {
      const page = pageModels.peek().find((m) => id > m.offset && id - m.offset <= m.maxExpressId);
      return page?.store.entity(id - page.offset)?.globalId || undefined;
    },
  };
}

/** Saves every model with simplified elements as its simplified IFC copy. */
export async function exportSimplified(
  store: SimplificationStore | null = pageSimplificationStore(),
  save: (bytes: Uint8Array, name: string, mime: string) => Promise<string | null> = saveBytes,
): Promise<void> {
  if (exportBusy.peek() || !store) return;
  const ids = new Set(store.simplifiedModels());
  const models = pageModels.peek().filter((m) => ids.has(m.id));
  if (models.length === 0) return;
  exportFailure.value = null;
  exportStarted();
  let path: string | null = null;
  try {
    for (const m of models) {
      const result = await store.exportModel(m.id);
      if (result) path = await save(result.bytes, simplifiedFileName(m.name), 'application/x-step');
    }
  } catch (err) {
    const error = err instanceof Error ? err.message : String(err);
    if (error === SAVE_CANCELLED) {
      exportFinished(null);
      return;
    }
    exportFailure.value = { kind: 'failed', title: TEXTS.failedTitle, body: error, error };
    exportFinished({ ok: false, error });
    return;
  }
  // A save the user cancelled leaves no result, as the other routes do.
  exportFinished(path === null ? null : { ok: true, path });
}

export async function startExport(
  kind: ExportKind,
  seen: Visibility = currentVisibility(),
  deps: ExportDeps = nativeDeps(seen),
): Promise<Outcome | null> {
  if (exportBusy.peek()) return null;
  const models = pageModels.peek().map((m) => routeModelOf(m, seen));
  if (models.length === 0) return null;
  exportFailure.value = null;
  exportStarted();
  const outcome = await runExport(kind, models, exportOptions.peek(), deps);
  if (outcome.kind === 'saved') {
    if (outcome.federated > 0) exportFederationNote.value = { count: outcome.federated };
    if ((outcome.ifc5Dropped ?? 0) > 0) exportIfc5Note.value = { dropped: outcome.ifc5Dropped! };
    exportFinished({ ok: true, path: outcome.path });
  } else if (outcome.kind === 'failed') {
    exportFailure.value = outcome;
    exportFinished({ ok: false, error: outcome.error });
  } else {
    exportFinished(null);
  }
  return outcome;
}

function set(patch: Partial<PanelOptions>, models: readonly PageModel[]): void {
  const next = { ...exportOptions.peek(), ...patch };
  // A new scope or model starts from its own schema again.
  if ('scope' in patch || 'selectedModelId' in patch) next.target = sourceTarget(models, next);
  exportOptions.value = next;
}

const STOREY_MODES: MergeStoreys[] = ['by-name-then-elevation', 'by-name', 'by-elevation'];
const CONTAINER_MODES: [MergeContainers, string][] = [
  ['', 'Automatic'],
  ['single', 'Into one'],
  ['by-name', 'By name'],
];

function ContainerSelect(props: {
  label: string;
  field: 'mergeSites' | 'mergeBuildings';
  models: readonly PageModel[];
}) {
  const value = exportOptions.value[props.field];
  return (
    <label class="export-field">
      <span>{props.label}</span>
      <select
        data-export-merge={props.field}
        value={value}
        onChange={(e) =>
          set(
            { [props.field]: (e.target as HTMLSelectElement).value as MergeContainers },
            props.models,
          )
        }
      >
        {CONTAINER_MODES.map(([mode, label]) => (
          <option key={mode} value={mode}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function ExportPanel() {
  useEffect(
    () =>
      exportPrepareRequest.subscribe(() => {
        exportOptions.value = prepareOptions(
          pageModels.peek(),
          exportOptions.peek(),
          currentVisibility(),
        );
      }),
    [],
  );
  const models = pageModels.value;
  const options = exportOptions.value;
  const busy = exportBusy.value;
  const failure = exportFailure.value;
  const exportable = models.filter((m) => isExportable(routeModelOf(m)));
  const source = sourceSchemaName(models, options);
  const ifc5 = options.target === 'IFC5';
  const note = exportable.length > 0 ? schemaNote(source, options.target) : null;
  const button = (kind: ExportKind, label: string) => (
    <button
      type="button"
      class="export-button"
      data-export={kind}
      data-export-ifc={kind === 'ifc' ? '' : undefined}
      disabled={busy}
      onClick={() => void startExport(kind)}
    >
      {label}
    </button>
  );
  return (
    <section class="export-panel" data-export-panel aria-label={t('export.title')}>
      <label class="export-field">
        <span>Project name</span>
        <input
          type="text"
          class="export-text"
          data-export-name
          value={options.projectName}
          placeholder={defaultProjectName(
            models.map((m) => routeModelOf(m)),
            options,
          )}
          onInput={(e) => set({ projectName: (e.target as HTMLInputElement).value }, models)}
        />
      </label>
      {exportable.length > 1 ? (
        <label class="export-field">
          <span>Scope</span>
          <select
            data-export-scope
            value={options.scope}
            onChange={(e) =>
              set({ scope: (e.target as HTMLSelectElement).value as PanelOptions['scope'] }, models)
            }
          >
            <option value="merged">All models merged</option>
            <option value="single">One model</option>
          </select>
        </label>
      ) : null}
      {exportable.length > 1 && options.scope === 'single' ? (
        <label class="export-field">
          <span>Model</span>
          <select
            data-export-model
            value={options.selectedModelId}
            onChange={(e) =>
              set({ selectedModelId: (e.target as HTMLSelectElement).value }, models)
            }
          >
            {exportable.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <label class="export-field">
        <span>Schema</span>
        <select
          data-export-schema
          value={options.target}
          onChange={(e) =>
            set({ target: (e.target as HTMLSelectElement).value as PanelOptions['target'] }, models)
          }
        >
          {(['IFC2X3', 'IFC4', 'IFC4X3'] as const).map((s) => (
            <option key={s} value={s}>
              {s === source ? `${s} (${t('export.current')})` : s}
            </option>
          ))}
          <option value="IFC5">IFC5 (.ifcx)</option>
        </select>
      </label>
      {note ? (
        <p class={`export-schema-note export-schema-${note.level}`} data-export-schema-note>
          {note.text}
        </p>
      ) : null}
      <label class="export-check">
        <input
          type="checkbox"
          data-export-visible
          checked={options.visibleOnly}
          onChange={(e) => set({ visibleOnly: (e.target as HTMLInputElement).checked }, models)}
        />
        <span>Visible elements only</span>
      </label>
      <label class="export-check">
        <input
          type="checkbox"
          data-export-changes
          checked={options.applyChanges}
          onChange={(e) => set({ applyChanges: (e.target as HTMLInputElement).checked }, models)}
        />
        <span>Apply my changes</span>
      </label>
      {ifc5 ? (
        <>
          <label class="export-check">
            <input
              type="checkbox"
              data-export-geometry
              checked={options.includeGeometry}
              onChange={(e) =>
                set({ includeGeometry: (e.target as HTMLInputElement).checked }, models)
              }
            />
            <span>Include geometry</span>
          </label>
          <label class="export-check">
            <input
              type="checkbox"
              data-export-known-props
              checked={options.onlyKnownProperties}
              onChange={(e) =>
                set({ onlyKnownProperties: (e.target as HTMLInputElement).checked }, models)
              }
            />
            <span>Only properties IFC5 defines</span>
          </label>
        </>
      ) : null}
      {options.scope === 'merged' && exportable.length > 1 ? (
        <>
          <label class="export-check">
            <input
              type="checkbox"
              data-export-shared-unit
              checked={options.assumeSharedUnit}
              onChange={(e) =>
                set({ assumeSharedUnit: (e.target as HTMLInputElement).checked }, models)
              }
            />
            <span>Assume one shared length unit</span>
          </label>
          <ContainerSelect label="Merge sites" field="mergeSites" models={models} />
          <ContainerSelect label="Merge buildings" field="mergeBuildings" models={models} />
          <label class="export-field">
            <span>Merge storeys</span>
            <select
              data-export-storeys
              value={options.mergeStoreys}
              onChange={(e) =>
                set({ mergeStoreys: (e.target as HTMLSelectElement).value as MergeStoreys }, models)
              }
            >
              {STOREY_MODES.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
          </label>
          <label class="export-check">
            <input
              type="checkbox"
              data-export-drop-empty
              checked={options.deleteEmptyContainers}
              onChange={(e) =>
                set({ deleteEmptyContainers: (e.target as HTMLInputElement).checked }, models)
              }
            />
            <span>Delete empty containers</span>
          </label>
        </>
      ) : null}
      <div class="export-buttons">
        {ifc5 ? button('ifc', 'Export IFC5') : button('ifc', 'Export IFC')}
        {ifc5 ? null : button('ifczip', 'Export .ifczip')}
        {button('glb', 'Export GLB')}
        {button('usda', 'Export USDA')}
        {simplifiedLevels.value.size > 0 ? (
          <button
            type="button"
            class="export-button"
            data-export="simplified"
            disabled={busy}
            onClick={() => void exportSimplified()}
          >
            Export simplified IFC
          </button>
        ) : null}
      </div>
      {failure ? (
        <div class="export-failure" role="alert" data-export-failure>
          <strong>{failure.title}</strong>
          <p>{failure.body}</p>
          {failure.body !== failure.error ? (
            <p class="export-failure-error">{failure.error}</p>
          ) : null}
          <button type="button" onClick={() => (exportFailure.value = null)}>
            Got it
          </button>
        </div>
      ) : null}
    </section>
  );
}
