// Identical elements, found by the shape of their meshes alone: two chairs placed and turned
// differently have the same vertex count, surface area and principal second moments, so
// simplifying one simplifies the other with it.

/** What the index reads of an element's meshes: positions (x y z per vertex) and triangles. */
export interface ShapeMesh {
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
  origin?: readonly [number, number, number];
}

export interface ShapeDescriptor {
  vertices: number;
  triangles: number;
  area: number;
  /** Principal second moments about the centroid, largest first. */
  moments: [number, number, number];
}

/** The eigenvalues of a symmetric 3×3 matrix, largest first (the trigonometric closed form). */
export function symmetricEigenvalues(
  a: number,
  b: number,
  c: number,
  d: number,
  e: number,
  f: number,
): [number, number, number] {
  // [[a, d, f], [d, b, e], [f, e, c]]
  const off = d * d + e * e + f * f;
  if (off === 0) return [a, b, c].sort((x, y) => y - x) as [number, number, number];
  const q = (a + b + c) / 3;
  const p2 = (a - q) ** 2 + (b - q) ** 2 + (c - q) ** 2 + 2 * off;
  const p = Math.sqrt(p2 / 6);
  const [ba, bb, bc, bd, be, bf] = [(a - q) / p, (b - q) / p, (c - q) / p, d / p, e / p, f / p];
  const det = ba * (bb * bc - be * be) - bd * (bd * bc - be * bf) + bf * (bd * be - bb * bf);
  const r = Math.min(1, Math.max(-1, det / 2));
  const phi = Math.acos(r) / 3;
  const l1 = q + 2 * p * Math.cos(phi);
  const l3 = q + 2 * p * Math.cos(phi + (2 * Math.PI) / 3);
  return [l1, 3 * q - l1 - l3, l3];
}

/** The descriptor of an element's meshes taken together. */
export function shapeDescriptor(meshes: readonly ShapeMesh[]): ShapeDescriptor {
  let vertices = 0;
  let triangles = 0;
  let area = 0;
  let sx = 0;
  let sy = 0;
  let sz = 0;
  for (const m of meshes) {
    const [ox, oy, oz] = m.origin ?? [0, 0, 0];
    const n = Math.floor(m.positions.length / 3);
    vertices += n;
    for (let i = 0; i < n; i++) {
      sx += m.positions[3 * i]! + ox;
      sy += m.positions[3 * i + 1]! + oy;
      sz += m.positions[3 * i + 2]! + oz;
    }
    const p = m.positions;
    for (let t = 0; t + 2 < m.indices.length; t += 3) {
      const [i, j, k] = [3 * m.indices[t]!, 3 * m.indices[t + 1]!, 3 * m.indices[t + 2]!];
      const ux = p[j]! - p[i]!;
      const uy = p[j + 1]! - p[i + 1]!;
      const uz = p[j + 2]! - p[i + 2]!;
      const vx = p[k]! - p[i]!;
      const vy = p[k + 1]! - p[i + 1]!;
      const vz = p[k + 2]! - p[i + 2]!;
      area += Math.hypot(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx) / 2;
      triangles++;
    }
  }
  if (vertices === 0) return { vertices, triangles, area, moments: [0, 0, 0] };
  const [cx, cy, cz] = [sx / vertices, sy / vertices, sz / vertices];
  let xx = 0;
  let yy = 0;
  let zz = 0;
  let xy = 0;
  let yz = 0;
  let xz = 0;
  for (const m of meshes) {
    const [ox, oy, oz] = m.origin ?? [0, 0, 0];
    const n = Math.floor(m.positions.length / 3);
    for (let i = 0; i < n; i++) {
      const x = m.positions[3 * i]! + ox - cx;
      const y = m.positions[3 * i + 1]! + oy - cy;
      const z = m.positions[3 * i + 2]! + oz - cz;
      xx += x * x;
      yy += y * y;
      zz += z * z;
      xy += x * y;
      yz += y * z;
      xz += x * z;
    }
  }
  const moments = symmetricEigenvalues(
    xx / vertices,
    yy / vertices,
    zz / vertices,
    xy / vertices,
    yz / vertices,
    xz / vertices,
  );
  return { vertices, triangles, area, moments };
}

const TINY = 1e-12;

function within(a: number, b: number, tolerance: number): boolean {
  if (Math.abs(a) < TINY && Math.abs(b) < TINY) return true;
  return Math.abs(a - b) <= tolerance * Math.max(Math.abs(a), Math.abs(b));
}

/** Vertex counts within 1 %, area and each moment within 0.1 %. */
export function descriptorsMatch(a: ShapeDescriptor, b: ShapeDescriptor): boolean {
  return (
    within(a.vertices, b.vertices, 0.01) &&
    within(a.area, b.area, 0.001) &&
    a.moments.every((m, i) => within(m, b.moments[i]!, 0.001))
  );
}

export interface InstanceIndex {
  /** Heaviest first by triangles. */
  elements: number[];
  descriptors: Map<number, ShapeDescriptor>;
  /** Element id → the members of its group (itself included); only groups of two or more. */
  groupOf: Map<number, readonly number[]>;
  groups: number;
}

/**
 * The groups of identical elements of one model: elements sorted by area, and every maximal run
 * in which each element matches the run's first forms a group of at least two.
 */
export function buildInstanceIndex(
  meshesOf: ReadonlyMap<number, readonly ShapeMesh[]>,
): InstanceIndex {
  const descriptors = new Map<number, ShapeDescriptor>();
  for (const [id, meshes] of meshesOf) {
    const d = shapeDescriptor(meshes);
    if (d.triangles > 0) descriptors.set(id, d);
  }
  const elements = [...descriptors.keys()].sort(
    (a, b) => descriptors.get(b)!.triangles - descriptors.get(a)!.triangles || a - b,
  );
  const byArea = [...descriptors.keys()].sort(
    (a, b) => descriptors.get(a)!.area - descriptors.get(b)!.area || a - b,
  );
  const groupOf = new Map<number, readonly number[]>();
  let groups = 0;
  for (let start = 0; start < byArea.length;) {
    const first = descriptors.get(byArea[start]!)!;
    let end = start + 1;
    while (end < byArea.length && descriptorsMatch(first, descriptors.get(byArea[end]!)!)) end++;
    if (end - start >= 2) {
      const members = byArea.slice(start, end);
      for (const id of members) groupOf.set(id, members);
      groups++;
    }
    start = end;
  }
  return { elements, descriptors, groupOf, groups };
}

/** The ids with every member of their groups, each once, in the order first met. */
export function withSiblings(index: InstanceIndex, ids: Iterable<number>): number[] {
  const out = new Set<number>();
  for (const id of ids) for (const m of index.groupOf.get(id) ?? [id]) out.add(m);
  return [...out];
}

/** The line the index is logged with. */
export function instanceIndexLine(index: InstanceIndex): string {
  return (
    `[demesh] instance index: ${index.elements.length} elements, ${index.groupOf.size} instanced ` +
    `in ${index.groups} groups (${index.elements.length - index.groupOf.size} without siblings)`
  );
}
