// Simplified geometry written back into IFC records: each simplified element's body becomes one
// triangulated face set, and what only the old bodies (and, by default, the element's unfilled
// openings) used is removed from the file.

import type { StoreEditor } from '../edit/store_editor';
import { ref } from '../edit/structure_edits';
import { stepIntegerValue, type StepIntegerValue } from './step_exporter';
import { readStepDocument, refsIn, splitArgs } from './step_records';

export interface SimplifiedMesh {
  expressId: number;
  /** Model coordinates, three per vertex. */
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
  /** RGB or RGBA in 0..1. */
  color?: ArrayLike<number>;
}

export type SkipReason =
  'no-context' | 'duplicate-id' | 'not-found' | 'no-representation-attribute' | 'invalid-geometry';

export interface ApplyReport {
  replaced: number[];
  skipped: { expressId: number; reason: SkipReason }[];
  prunedEntityCount: number;
  strippedOpeningCount: number;
  warnings: string[];
}

export interface ApplyOptions {
  coordinateDecimals?: number;
  stripOpenings?: boolean;
}

/** The model's source text and schema, and its attribute names by type. */
export interface SimplifiedSource {
  text: string;
  schema: string;
  attributeNames(type: string, schema: string): readonly string[] | null;
}

export const NO_SOURCE_TEXT = 'applySimplifiedGeometry: store has no source buffer';
export const NO_CONTEXT_WARNING = 'no IfcGeometricRepresentationContext found; nothing applied';

// Records a removal never takes, whatever references them.
const KEPT_TYPES = new Set([
  'IFCGEOMETRICREPRESENTATIONCONTEXT',
  'IFCGEOMETRICREPRESENTATIONSUBCONTEXT',
  'IFCUNITASSIGNMENT',
  'IFCSIUNIT',
  'IFCCONVERSIONBASEDUNIT',
  'IFCOWNERHISTORY',
  'IFCPERSON',
  'IFCORGANIZATION',
  'IFCPERSONANDORGANIZATION',
  'IFCAPPLICATION',
]);

const unquote = (v: string | undefined): string =>
  v !== undefined && v.startsWith("'") && v.endsWith("'") ? v.slice(1, -1) : '';

function bodyContext(records: Map<number, { type: string; args: string[] }>): number | null {
  let model: number | null = null;
  let any: number | null = null;
  for (const [id, r] of records) {
    if (
      r.type === 'IFCGEOMETRICREPRESENTATIONSUBCONTEXT' &&
      unquote(r.args[0]).toLowerCase() === 'body'
    )
      return id;
    if (r.type === 'IFCGEOMETRICREPRESENTATIONCONTEXT') {
      any ??= id;
      if (model === null && unquote(r.args[1]).toLowerCase() === 'model') model = id;
    }
    if (r.type === 'IFCGEOMETRICREPRESENTATIONSUBCONTEXT') any ??= id;
  }
  return model ?? any;
}

function validGeometry(m: SimplifiedMesh): boolean {
  const p = m.positions;
  const ix = m.indices;
  if (p.length % 3 !== 0 || ix.length % 3 !== 0 || p.length < 9 || ix.length < 3) return false;
  for (let i = 0; i < p.length; i++) if (!Number.isFinite(p[i]!)) return false;
  const n = p.length / 3;
  for (let i = 0; i < ix.length; i++) {
    const v = ix[i]!;
    if (!Number.isInteger(v) || v < 0 || v >= n) return false;
  }
  return true;
}

function rounded(v: number, decimals: number): number {
  if (!Number.isFinite(v)) return 0;
  const r = Number(v.toFixed(decimals));
  return r === 0 ? 0 : r;
}

/**
 * Writes the meshes as the elements' bodies through `editor` and prunes what their old bodies
 * leave unused. Elements that cannot take a body are skipped with their reason.
 */
export function applySimplifiedGeometry(
  source: SimplifiedSource | null,
  editor: StoreEditor,
  meshes: readonly SimplifiedMesh[],
  options: ApplyOptions = {},
): ApplyReport {
  if (!source) throw new Error(NO_SOURCE_TEXT);
  const decimals = options.coordinateDecimals ?? 6;
  const strip = options.stripOpenings ?? true;
  const report: ApplyReport = {
    replaced: [],
    skipped: [],
    prunedEntityCount: 0,
    strippedOpeningCount: 0,
    warnings: [],
  };
  const records = new Map<number, { type: string; args: string[] }>();
  for (const r of readStepDocument(source.text).records)
    records.set(r.id, { type: r.type, args: splitArgs(r.args) });
  const context = bodyContext(records);
  if (context === null) {
    report.warnings.push(NO_CONTEXT_WARNING);
    for (const m of meshes) report.skipped.push({ expressId: m.expressId, reason: 'no-context' });
    return report;
  }

  const styles = new Map<string, string>();
  const styleFor = (color: ArrayLike<number>): string => {
    const c = [0, 1, 2, 3].map((i) => {
      const v = i < color.length ? color[i]! : 1;
      return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
    });
    const key = c.join(',');
    let style = styles.get(key);
    if (!style) {
      const rgb = ref(editor.addEntity('IfcColourRgb', [null, c[0], c[1], c[2]]).expressId);
      const transparency = Number((1 - c[3]!).toFixed(4));
      const shading = ref(
        editor.addEntity('IfcSurfaceStyleShading', [rgb, transparency]).expressId,
      );
      style = ref(editor.addEntity('IfcSurfaceStyle', [null, '.BOTH.', [shading]]).expressId);
      styles.set(key, style);
    }
    return style;
  };

  const handled = new Set<number>();
  const previous = new Map<number, number[]>();
  for (const m of meshes) {
    const skip = (reason: SkipReason) => report.skipped.push({ expressId: m.expressId, reason });
    if (handled.has(m.expressId)) {
      skip('duplicate-id');
      continue;
    }
    handled.add(m.expressId);
    const record = records.get(m.expressId);
    if (!record) {
      skip('not-found');
      continue;
    }
    const slot = source.attributeNames(record.type, source.schema)?.indexOf('Representation') ?? -1;
    if (slot < 0) {
      skip('no-representation-attribute');
      continue;
    }
    if (!validGeometry(m)) {
      skip('invalid-geometry');
      continue;
    }
    const points: number[][] = [];
    for (let i = 0; i < m.positions.length; i += 3)
      points.push([0, 1, 2].map((k) => rounded(m.positions[i + k]!, decimals)));
    // Face indices are integers in the schema: written "3", not "3.", or strict readers refuse them.
    const triangles: StepIntegerValue[][] = [];
    for (let t = 0; t < m.indices.length; t += 3)
      triangles.push([0, 1, 2].map((k) => stepIntegerValue(m.indices[t + k]! + 1)));
    const list = ref(editor.addEntity('IfcCartesianPointList3D', [points]).expressId);
    const faceSet = ref(
      editor.addEntity('IfcTriangulatedFaceSet', [list, null, null, triangles, null]).expressId,
    );
    const body = ref(
      editor.addEntity('IfcShapeRepresentation', [ref(context), 'Body', 'Tessellation', [faceSet]])
        .expressId,
    );
    const shape = editor.addEntity('IfcProductDefinitionShape', [null, null, [body]]).expressId;
    if (m.color && m.color.length >= 3)
      editor.addEntity('IfcStyledItem', [faceSet, [styleFor(m.color)], null]);
    previous.set(m.expressId, refsIn(record.args[slot] ?? ''));
    editor.setPositionalAttribute(m.expressId, slot, ref(shape));
    report.replaced.push(m.expressId);
  }
  if (report.replaced.length > 0) prune(records, previous, strip, editor, report);
  return report;
}

function prune(
  records: Map<number, { type: string; args: string[] }>,
  previous: Map<number, number[]>,
  strip: boolean,
  editor: StoreEditor,
  report: ApplyReport,
): void {
  const refsOf = new Map<number, number[]>();
  const referrers = new Map<number, number[]>();
  for (const [id, r] of records) {
    const out = r.args.flatMap((a) => refsIn(a));
    refsOf.set(id, out);
    for (const to of out) {
      let list = referrers.get(to);
      if (!list) referrers.set(to, (list = []));
      list.push(id);
    }
  }
  const seeds = new Set<number>([...previous.values()].flat());
  const replaced = new Set(previous.keys());
  // An opening a door or window fills stays, with the relation that cuts it into the wall.
  const filled = (opening: number): boolean =>
    (referrers.get(opening) ?? []).some((from) => records.get(from)?.type === 'IFCRELFILLSELEMENT');
  if (strip)
    for (const [id, r] of records)
      if (r.type === 'IFCRELVOIDSELEMENT') {
        const [element] = refsIn(r.args[4] ?? '');
        const [opening] = refsIn(r.args[5] ?? '');
        if (element === undefined || !replaced.has(element)) continue;
        if (opening !== undefined && filled(opening)) continue;
        seeds.add(id);
        if (opening !== undefined) seeds.add(opening);
      }
  const reach = (from: Iterable<number>, into: Set<number>) => {
    const stack = [...from];
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (into.has(id) || !records.has(id) || replaced.has(id)) continue;
      into.add(id);
      stack.push(...(refsOf.get(id) ?? []));
    }
  };
  const candidates = new Set<number>();
  reach(seeds, candidates);
  // A style applied to something that may go goes with it, with what only it uses.
  for (const [id, r] of records)
    if (r.type === 'IFCSTYLEDITEM' && !candidates.has(id))
      if ((refsOf.get(id) ?? []).some((to) => candidates.has(to))) reach([id], candidates);

  const counts = (from: number, to: number): boolean => {
    const r = records.get(from)!;
    if (r.type === 'IFCPRESENTATIONLAYERASSIGNMENT') return false;
    return !(replaced.has(from) && previous.get(from)!.includes(to));
  };
  const marked = new Set<number>();
  for (let changed = true; changed;) {
    changed = false;
    for (const id of candidates) {
      if (marked.has(id) || KEPT_TYPES.has(records.get(id)!.type)) continue;
      const by = (referrers.get(id) ?? []).filter((from) => counts(from, id));
      if (by.every((from) => marked.has(from))) {
        marked.add(id);
        changed = true;
      }
    }
  }
  for (const id of marked) {
    if (!editor.removeEntity(id)) continue;
    report.prunedEntityCount++;
    const type = records.get(id)!.type;
    if (type === 'IFCRELVOIDSELEMENT' || type === 'IFCOPENINGELEMENT')
      report.strippedOpeningCount++;
  }
  for (const [id, r] of records) {
    if (r.type !== 'IFCPRESENTATIONLAYERASSIGNMENT' || marked.has(id)) continue;
    const items = refsIn(r.args[2] ?? '');
    if (!items.some((i) => marked.has(i))) continue;
    const kept = items.filter((i) => !marked.has(i));
    if (kept.length === 0) {
      if (editor.removeEntity(id)) report.prunedEntityCount++;
    } else editor.setPositionalAttribute(id, 2, `(${kept.map(ref).join(',')})`);
  }
}
