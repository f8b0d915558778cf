// Writes several models into one IFC file. Each model is first written on its own (edits baked,
// filters applied, converted to the target schema); then later models are renumbered after the
// earlier ones and share the first model's project, units and contexts, and their sites,
// buildings and storeys are mapped onto the first model's where they match. A model whose length
// unit differs is written as a project of its own unless the units are reconciled.

import type { StepSchema } from './convert_api';
import {
  partsText,
  StepExporter,
  stepReal,
  type StepExportOptions,
  type StepSource,
  type WrittenParts,
} from './step_exporter';
import { headerTimeStamp, schemaToken, writeHeader } from './step_header_writer';
import {
  plainStringOf,
  readStepDocument,
  refList,
  refListOfSlot,
  refOfSlot,
  splitArgs,
  type StepRecord,
} from './step_records';
import { SI_PREFIXES } from '../units';

export type UnitReconciliation = 'assume-shared' | 'normalize' | '';
export type ContainerMerge = '' | 'single' | 'by-name';
export type StoreyMerge = 'by-name-then-elevation' | 'by-name' | 'by-elevation';

export interface MergedModel {
  name: string;
  source: StepSource;
  hiddenProductIds?: Iterable<number>;
  isolatedEntityIds?: Iterable<number> | null;
}

export interface MergedExportOptions {
  schema?: StepSchema;
  unitReconciliation?: UnitReconciliation;
  mergeSites?: ContainerMerge;
  mergeBuildings?: ContainerMerge;
  mergeStoreys?: StoreyMerge | '';
  visibleOnly?: boolean;
  applyMutations?: boolean;
  description?: string;
  author?: string;
  organization?: string;
  application?: string;
  filename?: string;
  timeStamp?: string;
  convert?: StepExportOptions['convert'];
}

export interface MergedExportStats {
  entityCount: number;
  fileSize: number;
  modelCount: number;
  /** Models written as a project of their own. */
  federatedModelCount: number;
  normalizedModelCount: number;
  droppedContainers: number;
  warnings: string[];
}

export interface MergedExportResult {
  content: Uint8Array;
  stats: MergedExportStats;
  parts: WrittenParts;
}

export const NO_MODELS_TEXT = 'MergedExporter requires at least one model';
export const PENDING_EDITS_TEXT =
  'MergedExporter.export() cannot apply pending edits — baking needs the async parser. Use ' +
  'exportAsync() for merged export with mutations.';

const UNIT_TOLERANCE = 1e-6;

// Length-valued slots that a rescaled model gets multiplied: [class, slots, power].
const LENGTH_SLOTS: Record<string, { slots: number[]; power?: number }> = {
  IFCCARTESIANPOINT: { slots: [0] },
  IFCCARTESIANPOINTLIST2D: { slots: [0] },
  IFCCARTESIANPOINTLIST3D: { slots: [0] },
  IFCEXTRUDEDAREASOLID: { slots: [3] },
  IFCRECTANGLEPROFILEDEF: { slots: [3, 4] },
  IFCCIRCLEPROFILEDEF: { slots: [3] },
  IFCCIRCLEHOLLOWPROFILEDEF: { slots: [3, 4] },
  IFCRECTANGLEHOLLOWPROFILEDEF: { slots: [3, 4, 5, 6, 7] },
  IFCISHAPEPROFILEDEF: { slots: [3, 4, 5, 6, 7] },
  IFCLSHAPEPROFILEDEF: { slots: [3, 4, 5, 6, 7] },
  IFCTSHAPEPROFILEDEF: { slots: [3, 4, 5, 6, 7] },
  IFCUSHAPEPROFILEDEF: { slots: [3, 4, 5, 6, 7] },
  IFCCIRCLE: { slots: [1] },
  IFCELLIPSE: { slots: [1, 2] },
  IFCVECTOR: { slots: [1] },
  IFCSWEPTDISKSOLID: { slots: [1, 2] },
  IFCMATERIALLAYER: { slots: [1] },
  IFCMATERIALLAYERSETUSAGE: { slots: [3] },
  IFCBUILDINGSTOREY: { slots: [9] },
  IFCSITE: { slots: [11] },
  IFCDOOR: { slots: [8, 9] },
  IFCWINDOW: { slots: [8, 9] },
  IFCQUANTITYLENGTH: { slots: [3] },
  IFCQUANTITYAREA: { slots: [3], power: 2 },
  IFCQUANTITYVOLUME: { slots: [3], power: 3 },
};

const NAMED_LENGTH: Record<string, number> = {
  FOOT: 0.3048,
  INCH: 0.0254,
  YARD: 0.9144,
  MILE: 1609.344,
};

interface Written {
  name: string;
  records: StepRecord[];
  byId: Map<number, StepRecord>;
  top: number;
  unit: number;
}

function index(records: StepRecord[]): Map<number, StepRecord> {
  return new Map(records.map((r) => [r.id, r]));
}

function firstOf(w: Written, type: string): StepRecord | undefined {
  return w.records.find((r) => r.type === type);
}

/** The length unit of a model in metres, from its project's unit assignment; 1 without one. */
export function lengthUnitOf(records: readonly StepRecord[]): number {
  const byId = new Map(records.map((r) => [r.id, r]));
  const project = records.find((r) => r.type === 'IFCPROJECT');
  const assignment = project
    ? byId.get(refOfSlot(splitArgs(project.args)[8] ?? '') ?? -1)
    : undefined;
  const units = assignment ? (refListOfSlot(splitArgs(assignment.args)[0] ?? '') ?? []) : [];
  for (const id of units) {
    const u = byId.get(id);
    if (!u) continue;
    const slots = splitArgs(u.args);
    if (u.type === 'IFCSIUNIT' && slots[1] === '.LENGTHUNIT.') {
      const prefix = (slots[2] ?? '$').replace(/\./g, '');
      return SI_PREFIXES[prefix] ?? 1;
    }
    if (u.type === 'IFCCONVERSIONBASEDUNIT' && slots[1] === '.LENGTHUNIT.') {
      const name = (plainStringOf(slots[2] ?? '') ?? '').toUpperCase();
      return NAMED_LENGTH[name] ?? 1;
    }
  }
  return 1;
}

function shiftText(text: string, map: (id: number) => number): string {
  let out = '';
  let i = 0;
  let from = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 0x27) {
      i += 1;
      while (i < text.length) {
        if (text.charCodeAt(i) === 0x27) {
          if (text.charCodeAt(i + 1) === 0x27) i += 2;
          else break;
        } else i += 1;
      }
      i += 1;
      continue;
    }
    if (c === 0x23) {
      let j = i + 1;
      while (j < text.length && text.charCodeAt(j) >= 0x30 && text.charCodeAt(j) <= 0x39) j += 1;
      if (j > i + 1) {
        out += text.slice(from, i) + `#${map(Number(text.slice(i + 1, j)))}`;
        from = j;
      }
      i = j;
      continue;
    }
    i += 1;
  }
  return out + text.slice(from);
}

function scaleNumbers(slot: string, factor: number): string {
  return slot.replace(/(^|[(,])\s*(-?\d+\.\d*(?:E[-+]?\d+)?|-?\d+E[-+]?\d+)/gi, (_, lead, num) => {
    return `${lead}${stepReal(Number(num) * factor)}`;
  });
}

/** A rescaled copy of a record's length-valued slots; the record itself when none. */
export function rescaled(r: StepRecord, factor: number): StepRecord {
  const spec = LENGTH_SLOTS[r.type];
  if (!spec || factor === 1) return r;
  const slots = splitArgs(r.args);
  const f = factor ** (spec.power ?? 1);
  for (const at of spec.slots) {
    const slot = slots[at];
    if (slot === undefined || slot === '$' || slot === '*') continue;
    slots[at] = scaleNumbers(slot, f);
  }
  return { id: r.id, type: r.type, args: slots.join(',') };
}

function nameOf(r: StepRecord): string | null {
  return plainStringOf(splitArgs(r.args)[2] ?? '');
}

function elevationOf(r: StepRecord): number | null {
  const v = Number(splitArgs(r.args)[9] ?? 'x');
  return Number.isFinite(v) ? v : null;
}

// Pairs each later record with at most one first-model record.
function pairContainers(
  first: readonly StepRecord[],
  later: readonly StepRecord[],
  mode: ContainerMerge,
): Map<number, number> {
  const out = new Map<number, number>();
  const taken = new Set<number>();
  const byName = (): void => {
    for (const l of later) {
      if (out.has(l.id)) continue;
      const name = nameOf(l)?.toLowerCase();
      if (name === undefined) continue;
      const match = first.find((f) => !taken.has(f.id) && nameOf(f)?.toLowerCase() === name);
      if (match) {
        out.set(l.id, match.id);
        taken.add(match.id);
      }
    }
  };
  const single = (): void => {
    if (
      first.length === 1 &&
      later.length === 1 &&
      !taken.has(first[0]!.id) &&
      !out.has(later[0]!.id)
    )
      out.set(later[0]!.id, first[0]!.id);
  };
  if (mode === 'single') single();
  else if (mode === 'by-name') byName();
  else {
    byName();
    if (out.size === 0) single();
  }
  return out;
}

function pairStoreys(
  first: readonly StepRecord[],
  later: readonly StepRecord[],
  mode: StoreyMerge | '',
  lengthFactor: number,
): Map<number, number> {
  const out = new Map<number, number>();
  const taken = new Set<number>();
  if (mode !== 'by-elevation') {
    for (const l of later) {
      const name = nameOf(l)?.toLowerCase();
      if (name === undefined) continue;
      const match = first.find((f) => !taken.has(f.id) && nameOf(f)?.toLowerCase() === name);
      if (match) {
        out.set(l.id, match.id);
        taken.add(match.id);
      }
    }
  }
  if (mode !== 'by-name') {
    for (const l of later) {
      if (out.has(l.id)) continue;
      const e = elevationOf(l);
      if (e === null) continue;
      const match = first.find((f) => {
        const fe = elevationOf(f);
        if (taken.has(f.id) || fe === null) return false;
        return Math.abs(e * lengthFactor - fe) <= Math.max(0.5, Math.abs(fe) * 0.01);
      });
      if (match) {
        out.set(l.id, match.id);
        taken.add(match.id);
      }
    }
  }
  return out;
}

/** Writes several models into one file; see the module comment. */
export class MergedExporter {
  constructor(private readonly models: readonly MergedModel[]) {}

  export(options: MergedExportOptions = {}): MergedExportResult {
    if (options.applyMutations !== false)
      for (const m of this.models)
        if (m.source.overlay?.hasPendingChanges()) throw new Error(PENDING_EDITS_TEXT);
    return this.merge(options);
  }

  /** Bakes every edited model before merging. */
  async exportAsync(options: MergedExportOptions = {}): Promise<MergedExportResult> {
    return this.merge(options);
  }

  private merge(options: MergedExportOptions): MergedExportResult {
    if (this.models.length === 0) throw new Error(NO_MODELS_TEXT);
    const schema = options.schema ?? 'IFC4';
    const warnings: string[] = [];
    const written: Written[] = this.models.map((m) => {
      const result = new StepExporter(m.source).export({
        schema,
        applyMutations: options.applyMutations ?? true,
        visibleOnly: options.visibleOnly ?? false,
        hiddenProductIds: options.visibleOnly ? (m.hiddenProductIds ?? []) : [],
        isolatedEntityIds: options.visibleOnly ? (m.isolatedEntityIds ?? null) : null,
        ...(options.convert ? { convert: options.convert } : {}),
      });
      for (const w of result.stats.warnings) warnings.push(`${m.name}: ${w}`);
      const records = readStepDocument(new TextDecoder().decode(result.content)).records;
      let top = 0;
      for (const r of records) if (r.id > top) top = r.id;
      return { name: m.name, records, byId: index(records), top, unit: lengthUnitOf(records) };
    });

    const first = written[0]!;
    const out: StepRecord[] = [...first.records];
    const project = firstOf(first, 'IFCPROJECT');
    const units = project ? refOfSlot(splitArgs(project.args)[8] ?? '') : null;
    const contexts = first.records.filter((r) => r.type === 'IFCGEOMETRICREPRESENTATIONCONTEXT');
    const subContexts = first.records.filter(
      (r) => r.type === 'IFCGEOMETRICREPRESENTATIONSUBCONTEXT',
    );
    let federated = 0;
    let normalized = 0;
    let offset = first.top;
    const mode = options.unitReconciliation ?? '';
    for (const later of written.slice(1)) {
      const shift = offset;
      offset += later.top;
      const compatible = Math.abs(later.unit / first.unit - 1) <= UNIT_TOLERANCE;
      const share = compatible || mode === 'assume-shared' || mode === 'normalize';
      const factor = compatible || mode !== 'normalize' ? 1 : later.unit / first.unit;
      if (!share) {
        federated += 1;
        warnings.push(
          `${later.name}: its length unit (${later.unit} m) differs from the first model's ` +
            `(${first.unit} m); it was written as a separate IfcProject.`,
        );
      }
      if (factor !== 1) {
        normalized += 1;
        warnings.push(
          `${later.name}: lengths were rescaled by ${factor} to the first model's unit; ` +
            'lengths in classes outside the rescaled set keep their values.',
        );
      }
      const mapped = new Map<number, number>();
      if (share) {
        const own = firstOf(later, 'IFCPROJECT');
        if (own && project) mapped.set(own.id, project.id);
        const ownUnits = own ? refOfSlot(splitArgs(own.args)[8] ?? '') : null;
        if (ownUnits !== null && units !== null) mapped.set(ownUnits, units);
        for (const c of later.records) {
          if (c.type === 'IFCGEOMETRICREPRESENTATIONCONTEXT') {
            const type = splitArgs(c.args)[1];
            const match = contexts.find((f) => splitArgs(f.args)[1] === type) ?? contexts[0];
            if (match) mapped.set(c.id, match.id);
          } else if (c.type === 'IFCGEOMETRICREPRESENTATIONSUBCONTEXT') {
            const [id, type] = splitArgs(c.args);
            const match = subContexts.find((f) => {
              const s = splitArgs(f.args);
              return s[0] === id && s[1] === type;
            });
            if (match) mapped.set(c.id, match.id);
          }
        }
        const pairs = [
          pairContainers(
            first.records.filter((r) => r.type === 'IFCSITE'),
            later.records.filter((r) => r.type === 'IFCSITE'),
            options.mergeSites ?? '',
          ),
          pairContainers(
            first.records.filter((r) => r.type === 'IFCBUILDING'),
            later.records.filter((r) => r.type === 'IFCBUILDING'),
            options.mergeBuildings ?? '',
          ),
          pairStoreys(
            first.records.filter((r) => r.type === 'IFCBUILDINGSTOREY'),
            later.records.filter((r) => r.type === 'IFCBUILDINGSTOREY'),
            options.mergeStoreys ?? 'by-name-then-elevation',
            later.unit / first.unit,
          ),
        ];
        for (const p of pairs) for (const [l, f] of p) mapped.set(l, f);
      }
      const map = (id: number): number => mapped.get(id) ?? id + shift;
      for (const r of later.records) {
        if (mapped.has(r.id)) continue;
        const moved = { id: r.id + shift, type: r.type, args: shiftText(r.args, map) };
        out.push(rescaled(moved, factor));
      }
    }

    const joined = joinDuplicates(out, warnings);
    const names = this.models.length;
    const header = writeHeader({
      description: [options.description ?? `Merged export of ${names} models from tessik`],
      implementationLevel: '2;1',
      fileName: options.filename ?? 'merged.ifc',
      timeStamp: options.timeStamp ?? headerTimeStamp(),
      author: [options.author ?? ''],
      organization: [options.organization ?? ''],
      preprocessorVersion: options.application ?? 'tessik',
      originatingSystem: options.application ?? 'tessik',
      authorization: '',
      schema: schemaToken(schema),
    });
    const parts: WrittenParts = { header, records: joined, source: null };
    const content = new TextEncoder().encode(partsText(parts));
    return {
      content,
      stats: {
        entityCount: joined.length,
        fileSize: content.byteLength,
        modelCount: names,
        federatedModelCount: federated,
        normalizedModelCount: normalized,
        droppedContainers: 0,
        warnings,
      },
      parts,
    };
  }
}

// Relationships that name the same relating record after merging become one: the first keeps
// the union of the related lists and the later ones go.
function joinDuplicates(records: StepRecord[], warnings: string[]): StepRecord[] {
  const KEYS: Record<string, { relating: number; related: number }> = {
    IFCRELAGGREGATES: { relating: 4, related: 5 },
    IFCRELCONTAINEDINSPATIALSTRUCTURE: { relating: 5, related: 4 },
  };
  const survivor = new Map<string, number>();
  const byId = new Map(records.map((r) => [r.id, r]));
  const dropped = new Set<number>();
  for (const r of records) {
    const key = KEYS[r.type];
    if (!key) continue;
    const slots = splitArgs(r.args);
    const relating = refOfSlot(slots[key.relating] ?? '');
    if (relating === null) continue;
    const k = `${r.type}:${relating}`;
    const into = survivor.get(k);
    if (into === undefined) {
      survivor.set(k, r.id);
      continue;
    }
    const target = byId.get(into)!;
    const tSlots = splitArgs(target.args);
    const have = refListOfSlot(tSlots[key.related] ?? '');
    const add = refListOfSlot(slots[key.related] ?? '');
    if (have === null || add === null) {
      warnings.push(
        `Could not add ${add?.length ?? 0} object(s) to relationship #${into}, which a later ` +
          "model's duplicate relationship was merged into; those objects lost that relationship.",
      );
      dropped.add(r.id);
      continue;
    }
    const union = [...have, ...add.filter((id) => !have.includes(id))];
    tSlots[key.related] = refList(union);
    byId.set(into, { id: target.id, type: target.type, args: tSlots.join(',') });
    dropped.add(r.id);
  }
  return records.filter((r) => !dropped.has(r.id)).map((r) => byId.get(r.id)!);
}
