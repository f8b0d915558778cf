// The IFC export the page writes itself, for requests the desktop's exporters cannot take:
// hide-only filters, isolations, page edits, shifted placements, zipped output and merges the
// desktop declined. It reads each model's whole source, runs the page's STEP or merged exporter,
// cleans the output, checks that building elements survived, and saves the file.

import { MergedExporter, type UnitReconciliation } from '../../data/export/merged_exporter';
import {
  partsText,
  StepExporter,
  type StepSource,
  type WrittenParts,
} from '../../data/export/step_exporter';
import {
  BUILDING_ELEMENTS,
  cleanRecords,
  holdsBuildingElement,
} from '../../data/export/step_prune';
import { ifcZip } from '../../data/export/zip_archive';
// Installs the schema converter the exporters call.
import '../../data/export/record_convert_records';
import type { StepSchema } from '../../data/export/convert_api';
import { panelSchemaOf, type PanelSchema, type RouteModel } from './routes';

/** Sources above this, together, are confirmed before a page export parses them. */
export const LARGE_SOURCE_BYTES = 100 * 1024 * 1024;
/** The chunk a native source is read in. */
export const SOURCE_CHUNK = 8 * 1024 * 1024;
export const SAVE_CANCELLED = 'SAVE_CANCELLED';
export const DEFAULT_PAGE_REASON =
  'This combination requires the WebView exporter (filtered IFC, edits or transforms)';
export const INVALID_SIZE_TEXT = 'Invalid native file size';
export const SHORT_READ_TEXT =
  'The source file changed or could not be read completely. Reopen it and retry.';

export const LARGE_TEXTS = {
  title: 'Large export — memory warning',
  confirm: 'Try export',
  cancel: 'Cancel',
} as const;

/** A save of the page's bytes that failed: shown as a failed write, not as an export error. */
export class SaveFailed extends Error {}

async function saved(
  deps: PageRouteDeps,
  bytes: Uint8Array,
  fileName: string,
  mime: string,
): Promise<string | null> {
  try {
    return await deps.save(bytes, fileName, mime);
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (text === SAVE_CANCELLED) throw err;
    throw new SaveFailed(text);
  }
}

export interface PageRouteDeps {
  log(line: string): void;
  /** The whole source of a model, its edits and deletions, for the page's exporters. */
  pageSource(model: RouteModel): Promise<StepSource>;
  /** Saves bytes the page made; resolves with the saved path, or null when cancelled. */
  save(bytes: Uint8Array, fileName: string, mime: string): Promise<string | null>;
  /** Asks whether to go on with a large page export; false cancels it. */
  confirmLarge(title: string, body: string): Promise<boolean>;
}

export interface PageRequest {
  models: readonly RouteModel[];
  base: string;
  target: '' | PanelSchema;
  zip: boolean;
  visibleOnly: boolean;
  applyChanges: boolean;
  isolationActive: boolean;
  unitReconciliation: UnitReconciliation;
  mergeSites: '' | 'single' | 'by-name';
  mergeBuildings: '' | 'single' | 'by-name';
  mergeStoreys: 'by-name-then-elevation' | 'by-name' | 'by-elevation';
  deleteEmptyContainers: boolean;
  header: { application: string; organization: string; description: string };
  /** Why the page route was taken, for the large-source question. */
  reason?: string | undefined;
}

export interface PageSaved {
  path: string;
  federated: number;
}

/** Why a page export's sources count as large, or null when they do not. */
export function largeSourceReason(models: readonly RouteModel[]): string | null {
  let total = 0;
  for (const m of models) {
    const size = m.fileSize;
    if (size === undefined || size === null || !Number.isFinite(size) || size < 0)
      return `${m.name}: file size unknown`;
    total += size;
  }
  if (total > LARGE_SOURCE_BYTES)
    return `sources add up to ${(total / (1024 * 1024)).toFixed(1)} MB`;
  return null;
}

/** Asks before a large page export; throws SAVE_CANCELLED when the user declines. */
export async function confirmLargeSources(
  models: readonly RouteModel[],
  label: string,
  reason: string,
  deps: Pick<PageRouteDeps, 'log' | 'confirmLarge'>,
): Promise<void> {
  const why = largeSourceReason(models);
  if (why === null) return;
  deps.log(`[export] large WebView export (${label}): ${why}`);
  if (!(await deps.confirmLarge(LARGE_TEXTS.title, `${label}: ${reason}`)))
    throw new Error(SAVE_CANCELLED);
}

type Reader = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

function asBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply))
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw new Error(SHORT_READ_TEXT);
}

/** A file the desktop opened, read whole in fixed chunks. */
export async function readNativeSource(invoke: Reader, path: string): Promise<Uint8Array> {
  const size = await invoke('ifc_file_size', { path });
  if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0)
    throw new Error(INVALID_SIZE_TEXT);
  const out = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += SOURCE_CHUNK) {
    const len = Math.min(SOURCE_CHUNK, size - offset);
    const chunk = asBytes(await invoke('read_ifc_chunk', { path, offset, len }));
    if (chunk.byteLength !== len) throw new Error(SHORT_READ_TEXT);
    out.set(chunk, offset);
  }
  return out;
}

/** Where a model's whole source comes from, as the page route sees it. */
export interface SourceOrigin {
  name: string;
  /** The bytes the page's store holds, or null when the store holds only some records. */
  resident: { byteLength: number; decodeUtf8(start: number, end: number): string } | null;
  /** The file the desktop opened, when there is a desktop to read it. */
  nativePath?: string | undefined;
}

export const NO_SOURCE_TEXT = ': the page holds no source file for this model.';

/**
 * The whole source text of a model. A file dropped into the page keeps its bytes in the store,
 * so that copy is read first and no desktop is needed; a store that holds only some records
 * (a model the desktop opened) is read whole from disk over IPC.
 */
export async function sourceTextOf(origin: SourceOrigin, invoke: Reader): Promise<string> {
  if (origin.resident) return origin.resident.decodeUtf8(0, origin.resident.byteLength);
  if (!origin.nativePath) throw new Error(`${origin.name}${NO_SOURCE_TEXT}`);
  return new TextDecoder().decode(await readNativeSource(invoke, origin.nativePath));
}

function stepSchemaOf(target: '' | PanelSchema, fallback: string): StepSchema {
  const schema = target === '' ? panelSchemaOf(fallback) : target;
  return schema === 'IFC5' ? 'IFC4' : schema;
}

function sourceSchema(source: StepSource): string {
  if (source.schema) return source.schema;
  const match = /FILE_SCHEMA\s*\(\s*\(\s*'([^']*)'/i.exec(source.text.slice(0, 64 * 1024));
  return match?.[1] ?? 'IFC4';
}

/** Runs the page route to a saved file. */
export async function runPageIfc(request: PageRequest, deps: PageRouteDeps): Promise<PageSaved> {
  const { models } = request;
  deps.log(
    `[export] route=webview, models=${models.length}, zip=${request.zip ? 'on' : 'off'}, ` +
      `visibleOnly=${request.visibleOnly ? 'on' : 'off'}`,
  );
  await confirmLargeSources(models, 'IFC', request.reason ?? DEFAULT_PAGE_REASON, deps);
  const sources = await Promise.all(models.map((m) => deps.pageSource(m)));
  const setsOf = (m: RouteModel) => ({
    hidden: request.visibleOnly ? [...m.hidden] : [],
    isolated: request.visibleOnly && request.isolationActive ? [...(m.isolated ?? [])] : null,
  });
  const fileName = `${request.base}.ifc`;
  let parts: WrittenParts;
  let content: Uint8Array;
  let federated = 0;
  if (models.length === 1) {
    const source = sources[0]!;
    const sets = setsOf(models[0]!);
    const result = new StepExporter(source).export({
      schema: stepSchemaOf(request.target, sourceSchema(source)),
      applyMutations: request.applyChanges,
      visibleOnly: request.visibleOnly,
      hiddenProductIds: sets.hidden,
      isolatedEntityIds: sets.isolated,
      description: request.header.description,
      application: request.header.application,
      organization: request.header.organization,
      author: '',
      filename: fileName,
    });
    for (const w of result.stats.warnings) deps.log(`[export] ${w}`);
    ({ parts, content } = result);
  } else {
    const merged = new MergedExporter(
      models.map((m, i) => {
        const sets = setsOf(m);
        return {
          name: m.name,
          source: sources[i]!,
          hiddenProductIds: sets.hidden,
          isolatedEntityIds: sets.isolated,
        };
      }),
    );
    const result = await merged.exportAsync({
      schema: stepSchemaOf(request.target, sourceSchema(sources[0]!)),
      unitReconciliation: request.unitReconciliation,
      mergeSites: request.mergeSites,
      mergeBuildings: request.mergeBuildings,
      mergeStoreys: request.mergeStoreys,
      visibleOnly: request.visibleOnly,
      applyMutations: request.applyChanges,
      description: request.header.description,
      application: request.header.application,
      organization: request.header.organization,
      filename: fileName,
    });
    for (const w of result.stats.warnings) deps.log(`[export] merge warning: ${w}`);
    federated = result.stats.federatedModelCount;
    ({ parts, content } = result);
  }
  // The written records are cleaned as they are; the file is rewritten only when that changed
  // something.
  const cleaned = cleanRecords(parts.records, {
    removeEmpty: models.length > 1 && request.deleteEmptyContainers,
    log: deps.log,
  });
  const kept = cleaned.records.some((r) => BUILDING_ELEMENTS.has(r.type));
  if (!kept && sources.some((s) => holdsBuildingElement(s.text)))
    throw new Error('export:no-elements');
  const ifc = cleaned.changed
    ? new TextEncoder().encode(partsText({ ...parts, records: cleaned.records }))
    : content;
  const path = request.zip
    ? await saved(deps, ifcZip(fileName, ifc), `${request.base}.ifczip`, 'application/zip')
    : await saved(deps, ifc, fileName, 'application/x-step');
  if (path === null) throw new Error(SAVE_CANCELLED);
  return { path, federated };
}
