// The IFC grids of a natively opened model, read from its records: each IfcGrid's axes as
// polylines in the model's own coordinates (its length unit), placed by the grid's placement
// chain, and the grid's level (the height its first axis lies at).

import type { StepEntity } from '../model_store';
import { numberOf, refOf, refsOf, textOf } from '../record_values';
import type { GridData, GridAxisLine } from '../sync/store';

type Point = [number, number, number];
/** Column-major 4 × 4 affine matrix. */
type Matrix = number[];
type Lookup = (id: number) => StepEntity | null;

const IDENTITY: Matrix = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
// Placement chains deeper than this are taken as cyclic.
const MAX_DEPTH = 64;

function multiply(a: Matrix, b: Matrix): Matrix {
  const out = new Array<number>(16).fill(0);
  for (let c = 0; c < 4; c++)
    for (let r = 0; r < 4; r++) {
      let sum = 0;
      for (let k = 0; k < 4; k++) sum += a[k * 4 + r]! * b[c * 4 + k]!;
      out[c * 4 + r] = sum;
    }
  return out;
}

function apply(m: Matrix, p: Point): Point {
  return [
    m[0]! * p[0] + m[4]! * p[1] + m[8]! * p[2] + m[12]!,
    m[1]! * p[0] + m[5]! * p[1] + m[9]! * p[2] + m[13]!,
    m[2]! * p[0] + m[6]! * p[1] + m[10]! * p[2] + m[14]!,
  ];
}

function numbers(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  const out = v.map(numberOf);
  return out.every((n): n is number => n !== null) ? (out as number[]) : null;
}

function point(coords: number[] | null): Point | null {
  if (!coords || coords.length < 2 || coords.length > 3) return null;
  return [coords[0]!, coords[1]!, coords[2] ?? 0];
}

function typed(get: Lookup, id: number | null, type: string): StepEntity | null {
  if (id === null) return null;
  const e = get(id);
  return e && e.type.toUpperCase() === type ? e : null;
}

function cartesian(get: Lookup, id: number | null): Point | null {
  const e = typed(get, id, 'IFCCARTESIANPOINT');
  return e ? point(numbers(e.attributes[0])) : null;
}

function direction(get: Lookup, id: number | null): Point | null {
  const e = typed(get, id, 'IFCDIRECTION');
  const d = e ? point(numbers(e.attributes[0])) : null;
  if (!d) return null;
  const len = Math.hypot(d[0], d[1], d[2]);
  return len > 1e-12 ? [d[0] / len, d[1] / len, d[2] / len] : null;
}

function cross(a: Point, b: Point): Point {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

/** An IfcAxis2Placement3D (or 2D) as a matrix; identity when it cannot be read. */
function axisPlacement(get: Lookup, id: number | null): Matrix {
  const e = id === null ? null : get(id);
  if (!e) return IDENTITY;
  const type = e.type.toUpperCase();
  if (type !== 'IFCAXIS2PLACEMENT3D' && type !== 'IFCAXIS2PLACEMENT2D') return IDENTITY;
  const loc = cartesian(get, refOf(e.attributes[0])) ?? [0, 0, 0];
  const three = type === 'IFCAXIS2PLACEMENT3D';
  const z: Point = (three ? direction(get, refOf(e.attributes[1])) : null) ?? [0, 0, 1];
  const ref = direction(get, refOf(e.attributes[three ? 2 : 1])) ?? [1, 0, 0];
  // The reference direction made orthogonal to Z; a parallel one falls back to the usual X.
  const along = ref[0] * z[0] + ref[1] * z[1] + ref[2] * z[2];
  let x: Point = [ref[0] - along * z[0], ref[1] - along * z[1], ref[2] - along * z[2]];
  let len = Math.hypot(...x);
  if (len < 1e-9) {
    x = Math.abs(z[0]) < 0.9 ? cross([0, 1, 0], z) : cross(z, [0, 0, 1]);
    len = Math.hypot(...x);
  }
  x = [x[0] / len, x[1] / len, x[2] / len];
  const y = cross(z, x);
  return [...x, 0, ...y, 0, ...z, 0, ...loc, 1];
}

/** An IfcLocalPlacement chain as one matrix. */
export function placementMatrix(get: Lookup, id: number | null, depth = 0): Matrix {
  const e = typed(get, id, 'IFCLOCALPLACEMENT');
  if (!e || depth > MAX_DEPTH) return IDENTITY;
  const parent = refOf(e.attributes[0]);
  const local = axisPlacement(get, refOf(e.attributes[1]));
  return parent === null ? local : multiply(placementMatrix(get, parent, depth + 1), local);
}

/** The 1-based indices of an IfcIndexedPolyCurve's segments, in order; null without any. */
function segmentIndices(v: unknown): number[][] | null {
  if (!Array.isArray(v) || v.length === 0) return null;
  const out: number[][] = [];
  for (const s of v) {
    // Each segment is a typed value: [IFCLINEINDEX | IFCARCINDEX, [i, j, ...]].
    if (!Array.isArray(s) || s.length !== 2 || typeof s[0] !== 'string') return null;
    const idx = numbers(s[1]);
    if (!idx || idx.length < 2) return null;
    out.push(idx);
  }
  return out;
}

/** A curve's vertices in its own coordinates: polylines and indexed polycurves. */
export function curvePoints(get: Lookup, id: number | null): Point[] {
  const e = id === null ? null : get(id);
  if (!e) return [];
  const type = e.type.toUpperCase();
  if (type === 'IFCPOLYLINE') {
    const pts = refsOf(e.attributes[0]).map((p) => cartesian(get, p));
    return pts.every((p): p is Point => p !== null) ? pts : [];
  }
  if (type !== 'IFCINDEXEDPOLYCURVE') return [];
  const list = refOf(e.attributes[0]) === null ? null : get(refOf(e.attributes[0])!);
  const listType = list?.type.toUpperCase();
  if (!list || (listType !== 'IFCCARTESIANPOINTLIST2D' && listType !== 'IFCCARTESIANPOINTLIST3D'))
    return [];
  const coords = Array.isArray(list.attributes[0]) ? list.attributes[0] : [];
  const all = coords.map((c) => point(numbers(c)));
  if (!all.every((p): p is Point => p !== null)) return [];
  const segments = segmentIndices(e.attributes[1]);
  if (!segments) return all;
  const out: Point[] = [];
  for (const seg of segments)
    for (const [n, i] of seg.entries()) {
      const p = all[i - 1];
      if (!p) return [];
      // A segment starts where the one before ended: that vertex is not repeated.
      if (n === 0 && out.length > 0) continue;
      out.push(p);
    }
  return out;
}

/** The model's grids from its records; an axis without a readable curve is left out. */
export function gridsFromRecords(get: Lookup, gridIds: readonly number[]): GridData[] {
  const grids: GridData[] = [];
  for (const id of gridIds) {
    const grid = typed(get, id, 'IFCGRID');
    if (!grid) continue;
    const world = placementMatrix(get, refOf(grid.attributes[5]));
    const axes: GridAxisLine[] = [];
    for (const slot of [7, 8, 9])
      for (const axisId of refsOf(grid.attributes[slot])) {
        const axis = typed(get, axisId, 'IFCGRIDAXIS');
        if (!axis) continue;
        const points = curvePoints(get, refOf(axis.attributes[1])).map((p) => apply(world, p));
        if (points.length < 2) continue;
        axes.push({
          tag: textOf(axis.attributes[0]),
          start: points[0]!,
          end: points[points.length - 1]!,
          points,
        });
      }
    grids.push({
      expressId: id,
      name: textOf(grid.attributes[2]),
      elevation: axes[0]?.start[2] ?? world[14]!,
      axes,
    });
  }
  return grids;
}
