// Meshes of the surrounding map: ground, water, green areas, roads, paths, rail and buildings
// from vector-tile features, placed in the 3D view's frame of a georeferenced model. Flat kinds
// lie a few centimetres apart above the ground so they never fight; buildings under the model
// are left out.

import earcut from 'earcut';
import proj4 from 'proj4';
import type { Geometry, Position } from 'geojson';
import { effectiveScale } from '../map_conversion';
import type { ConversionLike, CrsDefinition, ViewFrame } from '../crs/reproject';
import { tileBounds, type Tile, type TileFeature } from './tiles';

export type ContextKind =
  'ground' | 'water' | 'green' | 'roadMajor' | 'roadMinor' | 'path' | 'rail' | 'building';

export const CONTEXT_KINDS: readonly ContextKind[] = [
  'ground',
  'water',
  'green',
  'roadMajor',
  'roadMinor',
  'path',
  'rail',
  'building',
];

export const CONTEXT_COLORS: Record<ContextKind, { light: string; dark: string }> = {
  ground: { light: '#e9e5df', dark: '#24262b' },
  water: { light: '#aac9e6', dark: '#1d3345' },
  green: { light: '#c8ddba', dark: '#253527' },
  roadMajor: { light: '#f6f3ee', dark: '#3a3d44' },
  roadMinor: { light: '#ffffff', dark: '#33363c' },
  path: { light: '#d8d2c8', dark: '#2f3238' },
  rail: { light: '#b8b2a8', dark: '#3d4046' },
  building: { light: '#d9d4cc', dark: '#3c3f45' },
};

const LIFT: Record<Exclude<ContextKind, 'building'>, number> = {
  ground: 0,
  green: 0.03,
  water: 0.06,
  rail: 0.09,
  roadMinor: 0.12,
  path: 0.12,
  roadMajor: 0.15,
};

const ROADS: Record<string, [ContextKind, number]> = {
  motorway: ['roadMajor', 16],
  trunk: ['roadMajor', 14],
  primary: ['roadMajor', 10],
  secondary: ['roadMinor', 8],
  tertiary: ['roadMinor', 7],
  minor: ['roadMinor', 5],
  service: ['roadMinor', 4],
  track: ['path', 2.5],
  path: ['path', 2],
  rail: ['rail', 3],
  transit: ['rail', 3],
};

const GREEN = new Set([
  'grass',
  'wood',
  'forest',
  'park',
  'garden',
  'meadow',
  'orchard',
  'farmland',
  'allotments',
  'village_green',
  'recreation_ground',
  'cemetery',
  'wetland',
]);

export interface ContextMesh {
  expressId: number;
  kind: ContextKind;
  positions: Float32Array;
  normals: Float32Array;
  indices: Uint32Array;
  color: [number, number, number, number];
}

export interface ContextBuildInput {
  features: readonly TileFeature[];
  tiles: readonly Tile[];
  crs: CrsDefinition;
  conversion: ConversionLike;
  lengthUnitScale: number;
  frame: ViewFrame;
  radius: number;
  theme: 'light' | 'dark';
  baseId: number;
}

type P2 = [number, number];

function hexColor(hex: string): [number, number, number, number] {
  const v = Number.parseInt(hex.slice(1), 16);
  return [((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255, 1];
}

class MeshBuffer {
  positions: number[] = [];
  indices: number[] = [];

  vertex(x: number, y: number, z: number): number {
    this.positions.push(x, y, z);
    return this.positions.length / 3 - 1;
  }

  /** A triangle facing +Y when `up`, whatever the winding it came in. */
  tri(a: number, b: number, c: number, up: boolean): void {
    if (up) {
      const p = this.positions;
      const ux = (p[b * 3] as number) - (p[a * 3] as number);
      const uz = (p[b * 3 + 2] as number) - (p[a * 3 + 2] as number);
      const vx = (p[c * 3] as number) - (p[a * 3] as number);
      const vz = (p[c * 3 + 2] as number) - (p[a * 3 + 2] as number);
      // y of (u × v) = uz·vx − ux·vz
      if (uz * vx - ux * vz < 0) {
        this.indices.push(a, c, b);
        return;
      }
    }
    this.indices.push(a, b, c);
  }
}

/** Per-vertex normals: the normalised sum of the faces' normals; (0, 1, 0) when degenerate. */
export function vertexNormals(
  positions: ArrayLike<number>,
  indices: ArrayLike<number>,
): Float32Array {
  const n = new Float64Array(positions.length);
  for (let i = 0; i + 2 < indices.length; i += 3) {
    const [a, b, c] = [indices[i] as number, indices[i + 1] as number, indices[i + 2] as number];
    const ax = positions[a * 3] as number,
      ay = positions[a * 3 + 1] as number,
      az = positions[a * 3 + 2] as number;
    const ux = (positions[b * 3] as number) - ax,
      uy = (positions[b * 3 + 1] as number) - ay,
      uz = (positions[b * 3 + 2] as number) - az;
    const vx = (positions[c * 3] as number) - ax,
      vy = (positions[c * 3 + 1] as number) - ay,
      vz = (positions[c * 3 + 2] as number) - az;
    const nx = uy * vz - uz * vy,
      ny = uz * vx - ux * vz,
      nz = ux * vy - uy * vx;
    for (const v of [a, b, c]) {
      n[v * 3] = (n[v * 3] as number) + nx;
      n[v * 3 + 1] = (n[v * 3 + 1] as number) + ny;
      n[v * 3 + 2] = (n[v * 3 + 2] as number) + nz;
    }
  }
  const out = new Float32Array(positions.length);
  for (let v = 0; v < positions.length / 3; v++) {
    const x = n[v * 3] as number,
      y = n[v * 3 + 1] as number,
      z = n[v * 3 + 2] as number;
    const len = Math.hypot(x, y, z);
    if (len < 1e-12) out.set([0, 1, 0], v * 3);
    else out.set([x / len, y / len, z / len], v * 3);
  }
  return out;
}

/** Sutherland–Hodgman against an axis-aligned square. */
export function clipPolygon(ring: readonly P2[], min: P2, max: P2): P2[] {
  let out: P2[] = [...ring];
  const edges: [(p: P2) => boolean, (a: P2, b: P2) => P2][] = [
    [(p) => p[0] >= min[0], (a, b) => lerpAt(a, b, 0, min[0])],
    [(p) => p[0] <= max[0], (a, b) => lerpAt(a, b, 0, max[0])],
    [(p) => p[1] >= min[1], (a, b) => lerpAt(a, b, 1, min[1])],
    [(p) => p[1] <= max[1], (a, b) => lerpAt(a, b, 1, max[1])],
  ];
  for (const [inside, cut] of edges) {
    const input = out;
    out = [];
    for (let i = 0; i < input.length; i++) {
      const cur = input[i] as P2;
      const prev = input[(i + input.length - 1) % input.length] as P2;
      if (inside(cur)) {
        if (!inside(prev)) out.push(cut(prev, cur));
        out.push(cur);
      } else if (inside(prev)) out.push(cut(prev, cur));
    }
    if (out.length === 0) break;
  }
  return out;
}

function lerpAt(a: P2, b: P2, axis: 0 | 1, v: number): P2 {
  const t = (v - a[axis]) / (b[axis] - a[axis]);
  return [a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])];
}

/** Liang–Barsky: the part of a segment inside the square, or null. */
export function clipSegment(a: P2, b: P2, min: P2, max: P2): [P2, P2] | null {
  let t0 = 0;
  let t1 = 1;
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const tests: [number, number][] = [
    [-dx, a[0] - min[0]],
    [dx, max[0] - a[0]],
    [-dy, a[1] - min[1]],
    [dy, max[1] - a[1]],
  ];
  for (const [p, q] of tests) {
    if (p === 0) {
      if (q < 0) return null;
      continue;
    }
    const r = q / p;
    if (p < 0) {
      if (r > t1) return null;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return null;
      if (r < t1) t1 = r;
    }
  }
  return [
    [a[0] + t0 * dx, a[1] + t0 * dy],
    [a[0] + t1 * dx, a[1] + t1 * dy],
  ];
}

function lines(g: Geometry): Position[][] {
  if (g.type === 'LineString') return [g.coordinates];
  if (g.type === 'MultiLineString') return g.coordinates;
  if (g.type === 'Polygon') return g.coordinates;
  if (g.type === 'MultiPolygon') return g.coordinates.flat();
  return [];
}

function polygons(g: Geometry): Position[][][] {
  if (g.type === 'Polygon') return [g.coordinates];
  if (g.type === 'MultiPolygon') return g.coordinates;
  return [];
}

function classOf(f: TileFeature): string {
  const c = f.properties.class ?? f.properties.subclass;
  return typeof c === 'string' ? c : '';
}

/** The map's meshes: a kind with no triangles gets none; each mesh takes the next id from the base. */
export function buildContextMeshes(input: ContextBuildInput): ContextMesh[] {
  const { frame, conversion: conv } = input;
  const m = input.crs.mapUnitScale && input.crs.mapUnitScale > 0 ? input.crs.mapUnitScale : 1;
  const s = effectiveScale(conv.scale ?? null, m, input.lengthUnitScale) || 1;
  const a0 = conv.xAxisAbscissa ?? 1;
  const o0 = conv.xAxisOrdinate ?? 0;
  const theta = a0 === 0 && o0 === 0 ? 0 : Math.atan2(o0, a0);
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const fwd = (proj4('WGS84', input.crs.proj4) as unknown as { forward(p: P2): number[] }).forward;
  const toView = (p: Position): P2 => {
    const [e, n] = fwd([p[0] as number, p[1] as number]) as [number, number];
    const dx = e - conv.eastings * m;
    const dy = n - conv.northings * m;
    const lx = (cos * dx + sin * dy) / s;
    const ly = (-sin * dx + cos * dy) / s;
    return [lx - frame.originShift.x - frame.offset.x, -ly - frame.originShift.z + frame.offset.y];
  };
  const b = frame.shiftedBounds;
  const ground = b.min.y - 0.2;
  const cx = (b.min.x + b.max.x) / 2;
  const cz = (b.min.z + b.max.z) / 2;
  const min: P2 = [cx - input.radius, cz - input.radius];
  const max: P2 = [cx + input.radius, cz + input.radius];
  const buffers = new Map<ContextKind, MeshBuffer>(CONTEXT_KINDS.map((k) => [k, new MeshBuffer()]));
  const buf = (k: ContextKind) => buffers.get(k) as MeshBuffer;

  const flat = (kind: Exclude<ContextKind, 'building'>, rings: P2[][]) => {
    const clipped = rings.map((r) => clipPolygon(r, min, max));
    if ((clipped[0]?.length ?? 0) < 3) return;
    const kept = [clipped[0] as P2[], ...clipped.slice(1).filter((r) => r.length >= 3)];
    const coords: number[] = [];
    const holes: number[] = [];
    for (const [i, r] of kept.entries()) {
      if (i > 0) holes.push(coords.length / 2);
      for (const p of r) coords.push(p[0], p[1]);
    }
    const tris = earcut(coords, holes.length > 0 ? holes : null, 2);
    const mb = buf(kind);
    const y = ground + LIFT[kind];
    const base = mb.positions.length / 3;
    for (let i = 0; i < coords.length; i += 2)
      mb.vertex(coords[i] as number, y, coords[i + 1] as number);
    for (let i = 0; i + 2 < tris.length; i += 3) {
      mb.tri(
        base + (tris[i] as number),
        base + (tris[i + 1] as number),
        base + (tris[i + 2] as number),
        true,
      );
    }
  };

  const strip = (kind: Exclude<ContextKind, 'building'>, line: P2[], width: number) => {
    const mb = buf(kind);
    const y = ground + LIFT[kind];
    for (let i = 0; i + 1 < line.length; i++) {
      const seg = clipSegment(line[i] as P2, line[i + 1] as P2, min, max);
      if (!seg) continue;
      const [p, q] = seg;
      const dx = q[0] - p[0];
      const dz = q[1] - p[1];
      const len = Math.hypot(dx, dz);
      if (len < 1e-6) continue;
      const nx = (-dz / len) * (width / 2);
      const nz = (dx / len) * (width / 2);
      const v0 = mb.vertex(p[0] + nx, y, p[1] + nz);
      const v1 = mb.vertex(p[0] - nx, y, p[1] - nz);
      const v2 = mb.vertex(q[0] - nx, y, q[1] - nz);
      const v3 = mb.vertex(q[0] + nx, y, q[1] + nz);
      mb.tri(v0, v1, v2, true);
      mb.tri(v0, v2, v3, true);
    }
  };

  const building = (rings: P2[][], f: TileFeature) => {
    const outer = rings[0];
    if (!outer || outer.length < 3) return;
    const first = outer[0] as P2;
    if (
      first[0] >= b.min.x - 5 &&
      first[0] <= b.max.x + 5 &&
      first[1] >= b.min.z - 5 &&
      first[1] <= b.max.z + 5
    ) {
      return;
    }
    const xs = outer.map((p) => p[0]);
    const zs = outer.map((p) => p[1]);
    if (
      Math.max(...xs) < min[0] ||
      Math.min(...xs) > max[0] ||
      Math.max(...zs) < min[1] ||
      Math.min(...zs) > max[1]
    ) {
      return;
    }
    const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
    const bottom = ground + num(f.properties.render_min_height, 0);
    const top = ground + Math.max(num(f.properties.render_height, 8), 2);
    const mb = buf('building');
    const coords: number[] = [];
    const holes: number[] = [];
    for (const [i, r] of rings.entries()) {
      if (i > 0) holes.push(coords.length / 2);
      for (const p of r) coords.push(p[0], p[1]);
    }
    const tris = earcut(coords, holes.length > 0 ? holes : null, 2);
    const base = mb.positions.length / 3;
    for (let i = 0; i < coords.length; i += 2)
      mb.vertex(coords[i] as number, top, coords[i + 1] as number);
    for (let i = 0; i + 2 < tris.length; i += 3) {
      mb.tri(
        base + (tris[i] as number),
        base + (tris[i + 1] as number),
        base + (tris[i + 2] as number),
        true,
      );
    }
    for (const r of rings) {
      for (let i = 0; i < r.length; i++) {
        const p = r[i] as P2;
        const q = r[(i + 1) % r.length] as P2;
        if (Math.hypot(q[0] - p[0], q[1] - p[1]) < 1e-6) continue;
        const v0 = mb.vertex(p[0], bottom, p[1]);
        const v1 = mb.vertex(q[0], bottom, q[1]);
        const v2 = mb.vertex(q[0], top, q[1]);
        const v3 = mb.vertex(p[0], top, p[1]);
        mb.tri(v0, v1, v2, false);
        mb.tri(v0, v2, v3, false);
      }
    }
  };

  const ring = (r: Position[]): P2[] => {
    const pts = r.map(toView);
    // GeoJSON rings repeat the first point at the end.
    const last = pts[pts.length - 1];
    if (pts.length > 1 && last && last[0] === pts[0]?.[0] && last[1] === pts[0]?.[1]) pts.pop();
    return pts;
  };

  // The ground: the rectangle the tiles cover.
  if (input.tiles.length > 0) {
    const boxes = input.tiles.map(tileBounds);
    const w = Math.min(...boxes.map((x) => x[0]));
    const so = Math.min(...boxes.map((x) => x[1]));
    const e = Math.max(...boxes.map((x) => x[2]));
    const n = Math.max(...boxes.map((x) => x[3]));
    flat('ground', [
      ring([
        [w, so],
        [e, so],
        [e, n],
        [w, n],
      ]),
    ]);
  }

  for (const f of input.features) {
    const cls = classOf(f);
    if (f.layer === 'water') for (const poly of polygons(f.geometry)) flat('water', poly.map(ring));
    else if (f.layer === 'waterway')
      for (const l of lines(f.geometry)) strip('water', l.map(toView), 4);
    else if (
      f.layer === 'park' ||
      ((f.layer === 'landcover' || f.layer === 'landuse') &&
        (GREEN.has(cls) || GREEN.has(String(f.properties.subclass ?? ''))))
    ) {
      for (const poly of polygons(f.geometry)) flat('green', poly.map(ring));
    } else if (f.layer === 'transportation') {
      const road = ROADS[cls];
      if (!road) continue;
      const [kind, width] = road as [Exclude<ContextKind, 'building'>, number];
      if (f.geometry.type === 'LineString' || f.geometry.type === 'MultiLineString') {
        for (const l of lines(f.geometry)) strip(kind, l.map(toView), width);
      }
    } else if (f.layer === 'building') {
      for (const poly of polygons(f.geometry)) building(poly.map(ring), f);
    }
  }

  const out: ContextMesh[] = [];
  let id = input.baseId;
  for (const kind of CONTEXT_KINDS) {
    const mb = buf(kind);
    if (mb.indices.length === 0) continue;
    const positions = new Float32Array(mb.positions);
    const indices = new Uint32Array(mb.indices);
    out.push({
      expressId: id++,
      kind,
      positions,
      normals: vertexNormals(positions, indices),
      indices,
      color: hexColor(CONTEXT_COLORS[kind][input.theme]),
    });
  }
  return out;
}
