// Measurement of an element's triangle meshes for base quantities: vertices welded on a 1 mm
// grid, closedness and a consistent orientation across every edge, shells oriented outward and
// cavities subtracted. Positions are Y-up metres; every helper works on the welded result.
// Each mesh is welded on its own: an element's parts are solids that touch face to face (wall
// layers), and welding them together would join their faces into edges of four triangles.

export type Vec3 = [number, number, number];

/** One mesh as a geometry source hands it over: flat positions, triangle indices, an origin. */
export interface QtoMesh {
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
  origin?: readonly [number, number, number];
}

export interface Face {
  /** Unit normal, outward on a closed mesh. */
  normal: Vec3;
  area: number;
  /** Welded vertex indices, oriented. */
  v: [number, number, number];
}

export interface Measured {
  /** Welded vertex positions, flat. */
  vertices: Float64Array;
  faces: Face[];
  area: number;
  closed: boolean;
  /** Enclosed volume with cavities taken off; null for an open mesh. */
  volume: number | null;
}

export const WELD_GRID = 0.001;
const RAY: Vec3 = [0.8017, 0.3412, 0.4907];

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const cross = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
export const dot = (a: readonly number[], b: readonly number[]): number =>
  a[0]! * b[0]! + a[1]! * b[1]! + a[2]! * b[2]!;
const len = (a: Vec3): number => Math.hypot(a[0], a[1], a[2]);

/** Measures the meshes together; null when they hold no usable triangle. */
export function measureMeshes(meshes: readonly QtoMesh[]): Measured | null {
  // Weld relative to the first vertex, so large coordinates keep their millimetres.
  const cells = new Map<string, number>();
  const verts: number[] = [];
  let base: Vec3 | null = null;
  const tris: [number, number, number][] = [];
  meshes.forEach((mesh, piece) => {
    const o = mesh.origin ?? [0, 0, 0];
    const n = Math.floor(mesh.positions.length / 3);
    const remap = new Int32Array(n);
    for (let i = 0; i < n; i++) {
      const p: Vec3 = [
        mesh.positions[3 * i]! + o[0],
        mesh.positions[3 * i + 1]! + o[1],
        mesh.positions[3 * i + 2]! + o[2],
      ];
      if (!p.every(Number.isFinite)) {
        remap[i] = -1;
        continue;
      }
      base ??= p;
      const key = `${piece}:${Math.round((p[0] - base[0]) / WELD_GRID)},${Math.round((p[1] - base[1]) / WELD_GRID)},${Math.round((p[2] - base[2]) / WELD_GRID)}`;
      let at = cells.get(key);
      if (at === undefined) {
        at = verts.length / 3;
        cells.set(key, at);
        verts.push(p[0], p[1], p[2]);
      }
      remap[i] = at;
    }
    for (let t = 0; t + 2 < mesh.indices.length; t += 3) {
      const a = mesh.indices[t]!;
      const b = mesh.indices[t + 1]!;
      const c = mesh.indices[t + 2]!;
      if (a >= n || b >= n || c >= n) continue;
      tris.push([remap[a]!, remap[b]!, remap[c]!]);
    }
  });
  if (!base) return null;
  const vertices = Float64Array.from(verts);
  const at = (i: number): Vec3 => [vertices[3 * i]!, vertices[3 * i + 1]!, vertices[3 * i + 2]!];

  const faces: Face[] = [];
  const seen = new Set<string>();
  for (const [a, b, c] of tris) {
    if (a < 0 || b < 0 || c < 0 || a === b || b === c || a === c) continue;
    const key = [a, b, c].sort((x, y) => x - y).join(',');
    if (seen.has(key)) continue;
    const n = cross(sub(at(b), at(a)), sub(at(c), at(a)));
    const l = len(n);
    if (!(l > 1e-12)) continue;
    seen.add(key);
    faces.push({ normal: [n[0] / l, n[1] / l, n[2] / l], area: l / 2, v: [a, b, c] });
  }
  if (faces.length === 0) return null;
  const area = faces.reduce((s, f) => s + f.area, 0);

  // Edges: an undirected edge → the faces using it and the direction each walks it.
  const edges = new Map<string, { face: number; forward: boolean }[]>();
  faces.forEach((f, fi) => {
    for (let k = 0; k < 3; k++) {
      const a = f.v[k]!;
      const b = f.v[(k + 1) % 3]!;
      const key = a < b ? `${a},${b}` : `${b},${a}`;
      const list = edges.get(key);
      const use = { face: fi, forward: a < b };
      if (list) list.push(use);
      else edges.set(key, [use]);
    }
  });
  let closed = [...edges.values()].every((l) => l.length === 2);

  // Orient every connected shell consistently; a clash makes the mesh open.
  const flip = new Int8Array(faces.length); // 0 unvisited, 1 kept, -1 flipped
  const shells: number[][] = [];
  const edgeKeys = (f: Face): string[] =>
    [0, 1, 2].map((k) => {
      const a = f.v[k]!;
      const b = f.v[(k + 1) % 3]!;
      return a < b ? `${a},${b}` : `${b},${a}`;
    });
  for (let start = 0; start < faces.length && closed; start++) {
    if (flip[start] !== 0) continue;
    const shell: number[] = [];
    flip[start] = 1;
    const stack = [start];
    while (stack.length > 0 && closed) {
      const fi = stack.pop()!;
      shell.push(fi);
      for (const key of edgeKeys(faces[fi]!)) {
        const uses = edges.get(key)!;
        const mine = uses.find((u) => u.face === fi)!;
        const other = uses.find((u) => u.face !== fi);
        if (!other) continue;
        // Neighbours walk a shared edge in opposite directions once both are oriented.
        const want = mine.forward === other.forward ? -flip[fi]! : flip[fi]!;
        if (flip[other.face] === 0) {
          flip[other.face] = want;
          stack.push(other.face);
        } else if (flip[other.face] !== want) closed = false;
      }
    }
    shells.push(shell);
  }
  if (!closed) return { vertices, faces, area, closed: false, volume: null };

  for (let fi = 0; fi < faces.length; fi++) if (flip[fi] === -1) flipFace(faces[fi]!);
  const origin = at(0);
  const signed = (shell: number[]): number => {
    let v = 0;
    for (const fi of shell) {
      const [a, b, c] = faces[fi]!.v.map((i) => sub(at(i), origin)) as [Vec3, Vec3, Vec3];
      v += dot(a, cross(b, c)) / 6;
    }
    return v;
  };
  const info = shells.map((shell) => {
    let vol = signed(shell);
    if (vol < 0) {
      for (const fi of shell) flipFace(faces[fi]!);
      vol = -vol;
    }
    const lo: Vec3 = [Infinity, Infinity, Infinity];
    const hi: Vec3 = [-Infinity, -Infinity, -Infinity];
    for (const fi of shell)
      for (const i of faces[fi]!.v) {
        const p = at(i);
        for (let k = 0; k < 3; k++) {
          lo[k] = Math.min(lo[k]!, p[k]!);
          hi[k] = Math.max(hi[k]!, p[k]!);
        }
      }
    return { shell, vol, lo, hi, first: at(faces[shell[0]!]!.v[0]) };
  });

  let volume = 0;
  for (const s of info) {
    const boxVol = (x: typeof s) => (x.hi[0] - x.lo[0]) * (x.hi[1] - x.lo[1]) * (x.hi[2] - x.lo[2]);
    const host = info.find(
      (o) =>
        o !== s &&
        boxVol(o) > boxVol(s) &&
        [0, 1, 2].every((k) => o.lo[k]! <= s.lo[k]! && s.hi[k]! <= o.hi[k]!) &&
        insideShell(s.first, o.shell, faces, at),
    );
    if (host) {
      volume -= s.vol;
      for (const fi of s.shell) flipFace(faces[fi]!);
    } else volume += s.vol;
  }
  return { vertices, faces, area, closed: true, volume };
}

function flipFace(f: Face): void {
  f.v = [f.v[0], f.v[2], f.v[1]];
  f.normal = [-f.normal[0], -f.normal[1], -f.normal[2]];
}

// Ray parity from a point along a fixed skew direction (Möller–Trumbore per face).
function insideShell(p: Vec3, shell: number[], faces: Face[], at: (i: number) => Vec3): boolean {
  let hits = 0;
  for (const fi of shell) {
    const [a, b, c] = faces[fi]!.v.map(at) as [Vec3, Vec3, Vec3];
    const e1 = sub(b, a);
    const e2 = sub(c, a);
    const h = cross(RAY, e2);
    const det = dot(e1, h);
    if (Math.abs(det) < 1e-15) continue;
    const s = sub(p, a);
    const u = dot(s, h) / det;
    if (u < 0 || u > 1) continue;
    const q = cross(s, e1);
    const v = dot(RAY, q) / det;
    if (v < 0 || u + v > 1) continue;
    if (dot(e2, q) / det > 1e-12) hits++;
  }
  return hits % 2 === 1;
}

/** Max − min of the vertices projected on `dir`. */
export function extentAlong(m: Measured, dir: readonly number[]): number {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < m.vertices.length; i += 3) {
    const d =
      m.vertices[i]! * dir[0]! + m.vertices[i + 1]! * dir[1]! + m.vertices[i + 2]! * dir[2]!;
    lo = Math.min(lo, d);
    hi = Math.max(hi, d);
  }
  return hi > lo ? hi - lo : 0;
}

/** Extent along `dir` of the vertices of some faces only. */
export function faceExtentAlong(
  m: Measured,
  faces: readonly Face[],
  dir: readonly number[],
): number {
  let lo = Infinity;
  let hi = -Infinity;
  for (const f of faces)
    for (const i of f.v) {
      const d =
        m.vertices[3 * i]! * dir[0]! +
        m.vertices[3 * i + 1]! * dir[1]! +
        m.vertices[3 * i + 2]! * dir[2]!;
      lo = Math.min(lo, d);
      hi = Math.max(hi, d);
    }
  return hi > lo ? hi - lo : 0;
}

/** The main axis of the vertex cloud (power iteration), optionally kept horizontal. */
export function principalDirection(m: Measured, horizontal = false): Vec3 {
  const n = m.vertices.length / 3;
  const mean: Vec3 = [0, 0, 0];
  for (let i = 0; i < n; i++)
    for (let k = 0; k < 3; k++) mean[k] = mean[k]! + m.vertices[3 * i + k]! / n;
  const c = [0, 0, 0, 0, 0, 0, 0, 0, 0];
  for (let i = 0; i < n; i++) {
    const d = [0, 1, 2].map((k) => m.vertices[3 * i + k]! - mean[k]!);
    if (horizontal) d[1] = 0;
    for (let r = 0; r < 3; r++)
      for (let s = 0; s < 3; s++) c[3 * r + s] = c[3 * r + s]! + d[r]! * d[s]!;
  }
  let v: Vec3 = horizontal ? [1, 0, 0.3] : [1, 0.7, 0.3];
  for (let round = 0; round < 50; round++) {
    const w: Vec3 = [
      c[0]! * v[0] + c[1]! * v[1] + c[2]! * v[2],
      c[3]! * v[0] + c[4]! * v[1] + c[5]! * v[2],
      c[6]! * v[0] + c[7]! * v[1] + c[8]! * v[2],
    ];
    const l = len(w);
    if (!(l > 1e-18)) break;
    v = [w[0] / l, w[1] / l, w[2] / l];
  }
  const l = len(v);
  return [v[0] / l, v[1] / l, v[2] / l];
}

/** Faces whose normal is within the threshold of `dir` (normal · dir ≥ threshold). */
export function facesFacing(m: Measured, dir: readonly number[], threshold = 0.9): Face[] {
  return m.faces.filter((f) => dot(f.normal, dir) >= threshold);
}

export function areaFacing(m: Measured, dir: readonly number[], threshold = 0.9): number {
  return facesFacing(m, dir, threshold).reduce((s, f) => s + f.area, 0);
}

/**
 * The direction with the most face area: the candidates are the normals of the 64 largest faces
 * (kept when at least 0.99 apart and passing `keep`), each scored by the area facing it.
 */
export function largestFaceGroup(
  m: Measured,
  keep: (normal: Vec3) => boolean = () => true,
): { dir: Vec3; area: number } | null {
  const big = [...m.faces].sort((a, b) => b.area - a.area).slice(0, 64);
  const dirs: Vec3[] = [];
  for (const f of big)
    if (keep(f.normal) && dirs.every((d) => dot(d, f.normal) < 0.99)) dirs.push(f.normal);
  let best: { dir: Vec3; area: number } | null = null;
  for (const dir of dirs) {
    const area = areaFacing(m, dir, 0.99);
    if (!best || area > best.area) best = { dir, area };
  }
  return best;
}

export const PROJECTION_CELLS = 128;

/**
 * The area the faces cover seen along the normal of the (u, v) plane: their projections' union,
 * sampled at cell centres on a grid of `PROJECTION_CELLS` cells each way over their box. Layers behind
 * each other count once, so a wall of several parts has the side area of one face.
 */
export function projectedArea(
  m: Measured,
  faces: readonly Face[],
  u: readonly number[],
  v: readonly number[],
): number {
  if (faces.length === 0) return 0;
  const pu = (i: number) =>
    m.vertices[3 * i]! * u[0]! + m.vertices[3 * i + 1]! * u[1]! + m.vertices[3 * i + 2]! * u[2]!;
  const pv = (i: number) =>
    m.vertices[3 * i]! * v[0]! + m.vertices[3 * i + 1]! * v[1]! + m.vertices[3 * i + 2]! * v[2]!;
  const tris = faces.map((f) => f.v.map((i) => [pu(i), pv(i)] as [number, number]));
  let u0 = Infinity;
  let u1 = -Infinity;
  let v0 = Infinity;
  let v1 = -Infinity;
  for (const t of tris)
    for (const [a, b] of t) {
      u0 = Math.min(u0, a);
      u1 = Math.max(u1, a);
      v0 = Math.min(v0, b);
      v1 = Math.max(v1, b);
    }
  // One cell size per axis, so faces flush with the projection's box are counted exactly.
  const cu = (u1 - u0) / PROJECTION_CELLS;
  const cv = (v1 - v0) / PROJECTION_CELLS;
  if (!(cu > 0) || !(cv > 0)) return 0;
  const n = PROJECTION_CELLS;
  const grid = new Uint8Array(n * n);
  for (const t of tris) {
    const [p0, p1, p2] = t as [[number, number], [number, number], [number, number]];
    const lo = Math.max(0, Math.ceil((Math.min(p0[1], p1[1], p2[1]) - v0) / cv - 0.5));
    const hi = Math.min(n - 1, Math.floor((Math.max(p0[1], p1[1], p2[1]) - v0) / cv - 0.5));
    for (let r = lo; r <= hi; r++) {
      const y = v0 + (r + 0.5) * cv;
      let xa = Infinity;
      let xb = -Infinity;
      for (const [[ax, ay], [bx, by]] of [
        [p0, p1],
        [p1, p2],
        [p2, p0],
      ] as const) {
        if (!((ay <= y && by >= y) || (by <= y && ay >= y))) continue;
        const x = ay === by ? [ax, bx] : [ax + ((y - ay) / (by - ay)) * (bx - ax)];
        xa = Math.min(xa, ...x);
        xb = Math.max(xb, ...x);
      }
      if (!(xb >= xa)) continue;
      const c0 = Math.max(0, Math.ceil((xa - u0) / cu - 0.5));
      const c1 = Math.min(n - 1, Math.floor((xb - u0) / cu - 0.5));
      if (c1 >= c0) grid.fill(1, r * n + c0, r * n + c1 + 1);
    }
  }
  let covered = 0;
  for (let i = 0; i < grid.length; i++) covered += grid[i]!;
  return covered * cu * cv;
}
