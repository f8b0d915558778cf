// Baking an assembly into one element: the parts' triangles welded into one mesh, turned into the
// model's own coordinates, and written as the element's body (faces in IFC2X3, one triangulated
// face set otherwise) with a fresh placement at the origin.

import { signal, type ReadonlySignal } from '@preact/signals';
import { ref } from './structure_edits';
import type { StoreEditor } from './store_editor';
import { stepIntegerValue, type StepIntegerValue } from '../export/step_exporter';

type Rgba = [number, number, number, number];
type V3 = [number, number, number];

/** One mesh piece of a part: positions relative to `origin` (scene frame, Y up, metres). */
export interface BakePiece {
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
  origin?: readonly [number, number, number];
  color?: Rgba;
  /** Per vertex, the entity it draws; a triangle counts when one of its vertices is a part. */
  entityIds?: ArrayLike<number>;
}

export interface BakedMesh {
  /** Scene frame, Y up, metres, f64. */
  positions: Float64Array;
  indices: Uint32Array;
  color: Rgba;
}

export const BAKE_DEFAULT_COLOR: Rgba = [0.78, 0.78, 0.8, 1];
/** Vertices closer than this (metres, by rounded coordinates) become one. */
export const WELD_STEP = 1e-4;

/** The parts' triangles as one welded mesh; null when nothing is left to bake. */
export function mergeBakePieces(
  pieces: readonly BakePiece[],
  parts: ReadonlySet<number>,
): BakedMesh | null {
  const index = new Map<string, number>();
  const positions: number[] = [];
  const indices: number[] = [];
  const weld = (x: number, y: number, z: number): number => {
    const key = `${Math.round(x / WELD_STEP)},${Math.round(y / WELD_STEP)},${Math.round(z / WELD_STEP)}`;
    let at = index.get(key);
    if (at === undefined) {
      at = positions.length / 3;
      index.set(key, at);
      positions.push(x, y, z);
    }
    return at;
  };
  for (const piece of pieces) {
    const [ox, oy, oz] = piece.origin ?? [0, 0, 0];
    const p = piece.positions;
    const ids = piece.entityIds;
    const vertex = (i: number) => weld(p[3 * i]! + ox, p[3 * i + 1]! + oy, p[3 * i + 2]! + oz);
    for (let t = 0; t + 2 < piece.indices.length; t += 3) {
      const a = piece.indices[t]!;
      const b = piece.indices[t + 1]!;
      const c = piece.indices[t + 2]!;
      if (ids && !parts.has(ids[a]!) && !parts.has(ids[b]!) && !parts.has(ids[c]!)) continue;
      const va = vertex(a);
      const vb = vertex(b);
      const vc = vertex(c);
      if (va === vb || vb === vc || va === vc) continue;
      indices.push(va, vb, vc);
    }
  }
  if (indices.length === 0) return null;
  // Vertices only degenerate triangles used are dropped, so no point is written for nothing.
  const used = new Int32Array(positions.length / 3).fill(-1);
  const kept: number[] = [];
  const out = new Uint32Array(indices.length);
  indices.forEach((v, k) => {
    if (used[v] === -1) {
      used[v] = kept.length / 3;
      kept.push(positions[3 * v]!, positions[3 * v + 1]!, positions[3 * v + 2]!);
    }
    out[k] = used[v]!;
  });
  return {
    positions: Float64Array.from(kept),
    indices: out,
    color: pieces.find((piece) => piece.color)?.color ?? BAKE_DEFAULT_COLOR,
  };
}

/** Where the scene frame sits in the model: its origin shift (Y up) and the engine's
 * relative-to-centre offset (Z up), and the model's metres per length unit. */
export interface ModelFrame {
  originShift: V3;
  rtcOffset: V3;
  unitScale: number;
}

/** Scene-frame points in the model's own coordinates and units, Z up. */
export function toModelPoints(positions: Float64Array, frame: ModelFrame): V3[] {
  const [sx, sy, sz] = frame.originShift;
  const [rx, ry, rz] = frame.rtcOffset;
  const scale = frame.unitScale > 0 && Number.isFinite(frame.unitScale) ? frame.unitScale : 1;
  const out: V3[] = [];
  for (let i = 0; i + 2 < positions.length; i += 3) {
    const x = (positions[i]! + sx + rx) / scale;
    const y = (positions[i + 1]! + sy + rz) / scale;
    const z = (positions[i + 2]! + sz - ry) / scale;
    out.push([x, -z, y]);
  }
  return out;
}

/** Per-vertex normals: each face's unnormalised normal summed at its corners, then normalised. */
export function areaWeightedNormals(positions: ArrayLike<number>, indices: ArrayLike<number>) {
  const n = new Float32Array(positions.length);
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const [a, b, c] = [indices[t]!, indices[t + 1]!, indices[t + 2]!];
    const ux = positions[3 * b]! - positions[3 * a]!;
    const uy = positions[3 * b + 1]! - positions[3 * a + 1]!;
    const uz = positions[3 * b + 2]! - positions[3 * a + 2]!;
    const vx = positions[3 * c]! - positions[3 * a]!;
    const vy = positions[3 * c + 1]! - positions[3 * a + 1]!;
    const vz = positions[3 * c + 2]! - positions[3 * a + 2]!;
    const f = [uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx];
    for (const v of [a, b, c]) for (let k = 0; k < 3; k++) n[3 * v + k]! += f[k]!;
  }
  for (let v = 0; v < n.length; v += 3) {
    const len = Math.hypot(n[v]!, n[v + 1]!, n[v + 2]!);
    if (len > 0) for (let k = 0; k < 3; k++) n[v + k] = n[v + k]! / len;
  }
  return n;
}

const clean = (v: number): number => (Math.abs(v) < 1e-12 ? 0 : Number(v.toPrecision(15)));

/**
 * The body and placement records of a baked element; returns the new placement and product
 * shape. The caller runs it inside one overlay transaction, so a failure leaves nothing behind.
 */
export function writeBakedBody(
  editor: StoreEditor,
  schema: string,
  context: number,
  points: readonly V3[],
  triangles: ArrayLike<number>,
): { placement: number; shape: number } {
  const add = (type: string, attrs: unknown[]): string =>
    ref(editor.addEntity(type, attrs).expressId);
  let item: string;
  let representation: string;
  if (schema.toUpperCase().startsWith('IFC2X3')) {
    const ids = points.map((p) => add('IfcCartesianPoint', [p.map(clean)]));
    const faces: string[] = [];
    for (let t = 0; t + 2 < triangles.length; t += 3) {
      const loop = add('IfcPolyLoop', [
        [ids[triangles[t]!], ids[triangles[t + 1]!], ids[triangles[t + 2]!]],
      ]);
      const bound = add('IfcFaceOuterBound', [loop, '.T.']);
      faces.push(add('IfcFace', [[bound]]));
    }
    const shell = add('IfcOpenShell', [faces]);
    item = add('IfcShellBasedSurfaceModel', [[shell]]);
    representation = 'SurfaceModel';
  } else {
    const list = add('IfcCartesianPointList3D', [points.map((p) => p.map(clean))]);
    // Face indices are integers ("3", not "3."): strict readers drop a face set of reals.
    const coords: StepIntegerValue[][] = [];
    for (let t = 0; t + 2 < triangles.length; t += 3)
      coords.push([0, 1, 2].map((k) => stepIntegerValue(triangles[t + k]! + 1)));
    item = add('IfcTriangulatedFaceSet', [list, null, null, coords, null]);
    representation = 'Tessellation';
  }
  const body = add('IfcShapeRepresentation', [ref(context), 'Body', representation, [item]]);
  const shape = editor.addEntity('IfcProductDefinitionShape', [null, null, [body]]).expressId;
  const origin = add('IfcCartesianPoint', [[0, 0, 0]]);
  const axes = add('IfcAxis2Placement3D', [origin, null, null]);
  const placement = editor.addEntity('IfcLocalPlacement', [null, axes]).expressId;
  return { placement, shape };
}

export interface BakeRequest {
  id: number;
  targetClass: string;
}

const requests = signal<BakeRequest | null>(null);
/** The bake a panel asked for; the canvas's host carries it out and clears it. */
export const bakeRequest: ReadonlySignal<BakeRequest | null> = requests;

export function requestBake(id: number, targetClass = 'IfcColumn'): void {
  requests.value = { id, targetClass };
}

export function takeBakeRequest(): BakeRequest | null {
  const r = requests.peek();
  requests.value = null;
  return r;
}
