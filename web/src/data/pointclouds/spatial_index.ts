// The measure tool's index of one point set: points bucketed in cubic cells, and a ray query that
// walks the cells along the ray, testing a neighbourhood as wide as the snap radius there, and
// stops early once nothing nearer can turn up. Memory is capped by a point and a cell limit.

// The query as the scene's ray cast makes it (the viewer's PointRayQuery has this shape).
type Vec3 = readonly [number, number, number];
export interface PointRayQuery {
  origin: Vec3;
  /** Unit length. */
  direction: Vec3;
  maxDistance: number;
  radiusAt(distance: number): number;
  accept(point: Vec3, classification: number): boolean;
}

export const DEFAULT_CELL_SIZE = 0.5;
export const MAX_INDEXED_POINTS = 30_000_000;
export const MAX_INDEXED_CELLS = 2 ** 24 - 2 ** 20;
const MAX_STEPS = 8192;
const MAX_K = 4;
const SPAN = 131_072;
const HALF = 65_536;

export interface PointChunkForIndex {
  positions: Float32Array;
  classifications?: Uint8Array | undefined;
  count: number;
  firstId: number;
}

const clampCell = (v: number) => Math.max(-HALF, Math.min(HALF - 1, v)) + HALF;
const keyOf = (x: number, y: number, z: number) =>
  (clampCell(x) * SPAN + clampCell(y)) * SPAN + clampCell(z);

export class PointCloudSpatialIndex {
  readonly cellSize: number;
  private readonly maxPoints: number;
  private readonly maxCells: number;
  private readonly log: (text: string) => void;
  private cells = new Map<number, number[]>();
  private xyz = new Float32Array(3 * 1024);
  private classes = new Uint8Array(1024);
  private count = 0;
  private base: [number, number, number] | null = null;
  private min = [Infinity, Infinity, Infinity];
  private max = [-Infinity, -Infinity, -Infinity];
  private closed = false;
  /** Steps the last ray walk took. */
  lastWalkSteps = 0;

  constructor(
    o: {
      cellSize?: number;
      maxPoints?: number;
      maxCells?: number;
      log?: (text: string) => void;
    } = {},
  ) {
    this.cellSize = o.cellSize ?? DEFAULT_CELL_SIZE;
    this.maxPoints = o.maxPoints ?? MAX_INDEXED_POINTS;
    this.maxCells = o.maxCells ?? MAX_INDEXED_CELLS;
    this.log = o.log ?? ((t) => console.warn(t));
  }

  get pointCount(): number {
    return this.count;
  }

  private close(which: 'cells' | 'points'): void {
    this.closed = true;
    this.log(
      `[PointCloudSpatialIndex] measure-snap index closed at its ${which} limit (${this.count} points in ${this.cells.size} cells, cell size ${this.cellSize} m). Later points still render, but the measure tool cannot snap to them.`,
    );
  }

  private cellOf(x: number, y: number, z: number): [number, number, number] {
    const s = this.cellSize;
    const b = this.base!;
    return [Math.floor(x / s) - b[0], Math.floor(y / s) - b[1], Math.floor(z / s) - b[2]];
  }

  append(chunk: PointChunkForIndex): void {
    const p = chunk.positions;
    for (let i = 0; i < chunk.count && !this.closed; i++) {
      const x = p[3 * i]!;
      const y = p[3 * i + 1]!;
      const z = p[3 * i + 2]!;
      if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) continue;
      if (this.count >= this.maxPoints) return this.close('points');
      const s = this.cellSize;
      this.base ??= [Math.floor(x / s), Math.floor(y / s), Math.floor(z / s)];
      const [cx, cy, cz] = this.cellOf(x, y, z);
      const key = keyOf(cx, cy, cz);
      let list = this.cells.get(key);
      if (!list) {
        if (this.cells.size >= this.maxCells) return this.close('cells');
        list = [];
        this.cells.set(key, list);
      }
      if (3 * this.count + 3 > this.xyz.length) {
        const grown = new Float32Array(this.xyz.length * 2);
        grown.set(this.xyz);
        this.xyz = grown;
        const cls = new Uint8Array(this.classes.length * 2);
        cls.set(this.classes);
        this.classes = cls;
      }
      this.xyz.set([x, y, z], 3 * this.count);
      this.classes[this.count] = chunk.classifications?.[i] ?? 0;
      list.push(this.count++);
      for (let a = 0; a < 3; a++) {
        const v = a === 0 ? x : a === 1 ? y : z;
        if (v < this.min[a]!) this.min[a] = v;
        if (v > this.max[a]!) this.max[a] = v;
      }
    }
  }

  raycast(q: PointRayQuery): { point: Vec3; distance: number } | null {
    this.lastWalkSteps = 0;
    if (this.count === 0 || !this.base) return null;
    const s = this.cellSize;
    const o = q.origin;
    const d = q.direction;
    // The ray within the data's bounds grown by four cells.
    let t0 = 0;
    let t1 = Number.isFinite(q.maxDistance) ? q.maxDistance : Infinity;
    for (let a = 0; a < 3; a++) {
      const lo = this.min[a]! - 4 * s;
      const hi = this.max[a]! + 4 * s;
      if (Math.abs(d[a]!) < 1e-15) {
        if (o[a]! < lo || o[a]! > hi) return null;
        continue;
      }
      let ta = (lo - o[a]!) / d[a]!;
      let tb = (hi - o[a]!) / d[a]!;
      if (ta > tb) [ta, tb] = [tb, ta];
      t0 = Math.max(t0, ta);
      t1 = Math.min(t1, tb);
    }
    if (!(t1 >= t0)) return null;
    const length = t1 - t0;
    const maxSteps = Math.min(MAX_STEPS, 8 + 3 * Math.ceil(length / s));

    const start: Vec3 = [o[0] + d[0] * t0, o[1] + d[1] * t0, o[2] + d[2] * t0];
    const cell = this.cellOf(start[0], start[1], start[2]);
    const b = this.base;
    const step = [0, 1, 2].map((a) => (d[a]! > 0 ? 1 : d[a]! < 0 ? -1 : 0));
    const tMax = [0, 1, 2].map((a) => {
      if (step[a] === 0) return Infinity;
      const boundary = (cell[a]! + b[a]! + (step[a]! > 0 ? 1 : 0)) * s;
      return t0 + (boundary - start[a]!) / d[a]!;
    });
    const tDelta = [0, 1, 2].map((a) => (step[a] === 0 ? Infinity : s / Math.abs(d[a]!)));

    let best: { point: Vec3; distance: number } | null = null;
    const tested = new Set<number>();
    const testCell = (cx: number, cy: number, cz: number) => {
      const key = keyOf(cx, cy, cz);
      if (tested.has(key)) return;
      tested.add(key);
      const list = this.cells.get(key);
      if (!list) return;
      for (const i of list) {
        const px = this.xyz[3 * i]!;
        const py = this.xyz[3 * i + 1]!;
        const pz = this.xyz[3 * i + 2]!;
        const vx = px - o[0];
        const vy = py - o[1];
        const vz = pz - o[2];
        const t = vx * d[0] + vy * d[1] + vz * d[2];
        if (t < 0 || t > q.maxDistance || (best && t >= best.distance)) continue;
        const off2 = vx * vx + vy * vy + vz * vz - t * t;
        const r = q.radiusAt(t);
        if (off2 > r * r) continue;
        const point: Vec3 = [px, py, pz];
        if (!q.accept(point, this.classes[i]!)) continue;
        best = { point, distance: t };
      }
    };

    let t = t0;
    let k = 0;
    let largestK = 0;
    let lastAxis = -1;
    for (let n = 0; n < maxSteps; n++) {
      this.lastWalkSteps = n + 1;
      const nk = Math.min(MAX_K, Math.max(1, Math.ceil(q.radiusAt(Math.max(t, 0)) / s)));
      largestK = Math.max(largestK, nk);
      const [cx, cy, cz] = cell as [number, number, number];
      if (nk !== k || lastAxis < 0) {
        for (let x = -nk; x <= nk; x++)
          for (let y = -nk; y <= nk; y++)
            for (let z = -nk; z <= nk; z++) testCell(cx + x, cy + y, cz + z);
      } else {
        // Only the layer the step brought in.
        const a = lastAxis;
        const layer = cell[a]! + step[a]! * nk;
        for (let u = -nk; u <= nk; u++)
          for (let v = -nk; v <= nk; v++) {
            const c: [number, number, number] = [cx, cy, cz];
            c[a] = layer;
            c[(a + 1) % 3]! += u;
            c[(a + 2) % 3]! += v;
            testCell(c[0], c[1], c[2]);
          }
      }
      k = nk;
      const found = best as { distance: number } | null;
      if (found && t > found.distance + (largestK + 1) * s * Math.sqrt(3)) break;
      // Step into the next cell.
      const a = tMax[0]! < tMax[1]! ? (tMax[0]! < tMax[2]! ? 0 : 2) : tMax[1]! < tMax[2]! ? 1 : 2;
      t = tMax[a]!;
      if (t > t1) break;
      cell[a]! += step[a]!;
      tMax[a]! += tDelta[a]!;
      lastAxis = a;
    }
    return best;
  }
}
