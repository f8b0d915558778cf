// One validation run over the loaded models, with the rules that keep its results honest: a run
// that is cancelled, overtaken by a newer run, or whose models or document changed under it
// publishes nothing; an edited model is checked as it would be saved, and one too large to parse
// again in memory is refused before any work starts.

import type { MutationView } from '../edit/mutation_view';
import { StepExporter, type AttributeNames, type StepSource } from '../export/step_exporter';
import type { ModelStore } from '../model_store';
import { IfcParser } from '../parser/ifc_parser';
import { idsModelOfStore } from './columnar_model';
import { mergeRuns, type IdsReport, type ModelRun } from './report';
import type { IdsDocument } from './types';
import { ValidationAborted, validateIds, type ValidationProgress } from './validate';

/** The largest source the page parses whole in memory. */
export const FULL_PARSE_LIMIT = 1_610_612_736;

export const NO_DOCUMENT = 'No IDS document loaded';
export const NO_MODEL = 'No IFC model loaded';
export const SCENE_CHANGED = 'IFC scene or IDS document changed during validation. Validate again.';

export interface SceneModel {
  id: string;
  name: string;
  offset: number;
  store: ModelStore;
  /** Size of the model's STEP source, which an edited model's re-parse is about as large as. */
  sourceBytes: number;
  /** Unsaved edits: the model is checked as it would be saved. */
  edited: boolean;
  /** The model's whole source, for a store that holds only some of its records. */
  loadSource?: () => Promise<Uint8Array>;
  /** The unsaved edits an edited model is written with, read when the run writes it. */
  edits?: () => Promise<ModelEdits>;
}

export interface ModelEdits {
  overlay: MutationView | null;
  /** Deletions, as the model's own ids. */
  deleted: readonly number[];
  attributeNames?: AttributeNames;
  schema?: string;
}

/** The model as it would be saved: its source with the edits baked in, without geometry. */
export async function writeEditedModel(m: SceneModel): Promise<Uint8Array> {
  const edits = await m.edits!();
  const text = m.store.source.isResident
    ? m.store.source.decodeUtf8(0, m.store.source.byteLength)
    : new TextDecoder().decode(await m.loadSource!());
  const source: StepSource = { text, overlay: edits.overlay, deleted: edits.deleted };
  if (edits.attributeNames) source.attributeNames = edits.attributeNames;
  if (edits.schema) source.schema = edits.schema;
  return new StepExporter(source).export({ applyMutations: true, includeGeometry: false }).content;
}

function canWriteEdited(m: SceneModel, input: RunInput): boolean {
  if (input.writeEdited) return true;
  return m.edits !== undefined && (m.store.source.isResident || m.loadSource !== undefined);
}

export interface RunInput {
  doc: IdsDocument | null;
  models: readonly SceneModel[];
  /** Changes whenever the loaded models or the document change. */
  sceneKey: () => string;
  /** Writes an edited model to STEP (without geometry); `writeEditedModel` when absent. */
  writeEdited?: (model: SceneModel) => Promise<Uint8Array>;
  onProgress?: (model: SceneModel, p: ValidationProgress) => void;
  yieldEveryMs?: number;
  preview?: { ids11?: boolean };
}

export type RunOutcome =
  { kind: 'done'; report: IdsReport; editedModels: number } | { kind: 'failed'; message: string };

function byteCount(bytes: number): string {
  return `${bytes.toLocaleString('en-US')} bytes`;
}

function editedTooLarge(name: string, bytes: number): string {
  return `${name}: checking unsaved edits means parsing the edited model again in memory (${byteCount(bytes)}), over the ${byteCount(FULL_PARSE_LIMIT)} limit. Save or undo the edits and validate again.`;
}

/** Checks made before any work: what refuses the run outright. */
export function refusal(input: RunInput): string | null {
  if (!input.doc) return NO_DOCUMENT;
  if (input.models.length === 0) return NO_MODEL;
  for (const m of input.models)
    if (!m.edited && !m.store.source.isResident && m.sourceBytes > FULL_PARSE_LIMIT)
      return `${m.name}: checking this model means parsing its source in the page (${byteCount(m.sourceBytes)}), over the ${byteCount(FULL_PARSE_LIMIT)} limit.`;
  for (const m of input.models)
    if (m.edited && m.sourceBytes > FULL_PARSE_LIMIT) return editedTooLarge(m.name, m.sourceBytes);
  for (const m of input.models)
    if (m.edited && !canWriteEdited(m, input))
      return `${m.name}: unsaved edits cannot be written for checking here`;
  return null;
}

async function runAll(input: RunInput, signal: AbortSignal): Promise<RunOutcome> {
  const refused = refusal(input);
  if (refused) return { kind: 'failed', message: refused };
  const doc = input.doc!;
  const key = input.sceneKey();
  const runs: ModelRun[] = [];
  let editedModels = 0;
  for (const m of input.models) {
    let store = m.store;
    if (m.edited) {
      const bytes = await (input.writeEdited ?? writeEditedModel)(m);
      if (signal.aborted) throw new ValidationAborted();
      // The written file can outgrow its source (new property sets); refuse before parsing it.
      if (bytes.length > FULL_PARSE_LIMIT)
        return { kind: 'failed', message: editedTooLarge(m.name, bytes.length) };
      store = await new IfcParser().parseColumnar(bytes);
      editedModels++;
    } else if (!store.source.isResident && m.loadSource) {
      const bytes = await m.loadSource();
      if (signal.aborted) throw new ValidationAborted();
      store = await new IfcParser().parseColumnar(bytes);
    }
    const model = await idsModelOfStore(store);
    const options = {
      signal,
      caller: 'IDS validation',
      includePassingEntities: true,
      ...(input.yieldEveryMs !== undefined ? { yieldEveryMs: input.yieldEveryMs } : {}),
      ...(input.preview ? { preview: input.preview } : {}),
      ...(input.onProgress
        ? { onProgress: (p: ValidationProgress) => input.onProgress!(m, p) }
        : {}),
    };
    const result = await validateIds(doc, model, options);
    if (input.sceneKey() !== key) return { kind: 'failed', message: SCENE_CHANGED };
    runs.push({ model: { id: m.id, offset: m.offset }, result });
  }
  if (input.sceneKey() !== key) return { kind: 'failed', message: SCENE_CHANGED };
  return { kind: 'done', report: mergeRuns(runs), editedModels };
}

/** Runs one at a time: a new run cancels the one before, and only the newest may publish. */
export class IdsRunner {
  private controller: AbortController | null = null;
  private generation = 0;

  get running(): boolean {
    return this.controller !== null;
  }

  /** Runs and hands the outcome to `publish` unless the run was cancelled or overtaken. */
  async run(input: RunInput, publish: (outcome: RunOutcome) => void): Promise<void> {
    this.cancel();
    const controller = new AbortController();
    this.controller = controller;
    const generation = ++this.generation;
    let outcome: RunOutcome | null = null;
    try {
      outcome = await runAll(input, controller.signal);
    } catch (err) {
      if (!(err instanceof ValidationAborted))
        outcome = {
          kind: 'failed',
          message: err instanceof Error && err.message ? err.message : 'Validation failed',
        };
    } finally {
      if (this.generation === generation) this.controller = null;
    }
    if (outcome && generation === this.generation && !controller.signal.aborted) publish(outcome);
  }

  cancel(): void {
    this.controller?.abort();
    this.controller = null;
    this.generation++;
  }
}
