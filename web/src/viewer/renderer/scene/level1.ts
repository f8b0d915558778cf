// Level-1 index buffers: a coarse version of a batch for when it covers few pixels. Vertices are
// clustered on a grid (per entity slot, so no triangle ever joins two entities), each triangle is
// remapped to its clusters' first vertices and the triangles that collapse are dropped.

export const LEVEL1_MIN_TRIANGLES = 500;
export const LEVEL1_CELL_FRACTION = 0.02;
/** Cells within this many of the first vertex's cell get a packed numeric key. */
export const LEVEL1_PACKED_RANGE = 64;
export const LEVEL1_MAX_CLUSTERS = 16_777_215;
/** The reduced buffer must save at least a quarter of the indices to be worth a buffer. */
export const LEVEL1_KEEP_RATIO = 0.75;

const SPAN = 2 * LEVEL1_PACKED_RANGE + 1;
const SPAN3 = SPAN * SPAN * SPAN;

/**
 * The reduced index buffer of a batch, or null when it is not worth one.
 * `positions` holds vertex v at [v * stride + offset …+2]; `slots` is each vertex's entity slot;
 * `diagonal` is the diagonal of the batch's bounds.
 */
export function buildLevel1(
  positions: ArrayLike<number>,
  stride: number,
  offset: number,
  slots: Uint32Array,
  indices: Uint32Array,
  diagonal: number,
): Uint32Array | null {
  if (indices.length / 3 < LEVEL1_MIN_TRIANGLES) return null;
  const cell = LEVEL1_CELL_FRACTION * diagonal;
  if (!(cell > 0) || !Number.isFinite(cell)) return null;
  const vertexCount = slots.length;
  const at = (v: number, axis: number) => Math.floor(positions[v * stride + offset + axis]! / cell);
  const x0 = at(0, 0);
  const y0 = at(0, 1);
  const z0 = at(0, 2);
  const packed = new Map<number, number>();
  const text = new Map<string, number>();
  const representative = new Uint32Array(vertexCount);
  let clusters = 0;
  for (let v = 0; v < vertexCount; v++) {
    const cx = at(v, 0);
    const cy = at(v, 1);
    const cz = at(v, 2);
    const dx = cx - x0;
    const dy = cy - y0;
    const dz = cz - z0;
    const near =
      Math.abs(dx) <= LEVEL1_PACKED_RANGE &&
      Math.abs(dy) <= LEVEL1_PACKED_RANGE &&
      Math.abs(dz) <= LEVEL1_PACKED_RANGE;
    let rep: number | undefined;
    if (near) {
      const key =
        slots[v]! * SPAN3 +
        ((dx + LEVEL1_PACKED_RANGE) * SPAN + dy + LEVEL1_PACKED_RANGE) * SPAN +
        dz +
        LEVEL1_PACKED_RANGE;
      rep = packed.get(key);
      if (rep === undefined) {
        if (++clusters > LEVEL1_MAX_CLUSTERS) return null;
        packed.set(key, (rep = v));
      }
    } else {
      const key = `${slots[v]!}|${cx},${cy},${cz}`;
      rep = text.get(key);
      if (rep === undefined) {
        if (++clusters > LEVEL1_MAX_CLUSTERS) return null;
        text.set(key, (rep = v));
      }
    }
    representative[v] = rep;
  }
  const out = new Uint32Array(indices.length);
  let n = 0;
  for (let i = 0; i + 2 < indices.length; i += 3) {
    const a = representative[indices[i]!]!;
    const b = representative[indices[i + 1]!]!;
    const c = representative[indices[i + 2]!]!;
    if (a === b || b === c || a === c) continue;
    out[n++] = a;
    out[n++] = b;
    out[n++] = c;
  }
  if (n === 0 || n >= LEVEL1_KEEP_RATIO * indices.length) return null;
  return out.slice(0, n);
}
