// The geometry steps of the glTF import: primitive modes to triangle lists, the degenerate-triangle
// test, and the node matrix's 3×3 part as it moves positions and normals. Matrices are glTF's
// column-major 4×4 in 64-bit floats.

export const MODE_TRIANGLES = 4;
export const MODE_TRIANGLE_STRIP = 5;
export const MODE_TRIANGLE_FAN = 6;

/** A primitive's indices as a triangle list, or null for modes without triangles. */
export function triangleList(mode: number, indices: ArrayLike<number>): Uint32Array | null {
  const n = indices.length;
  if (n < 3) return null;
  if (mode === MODE_TRIANGLES) {
    const count = Math.floor(n / 3) * 3;
    const out = new Uint32Array(count);
    for (let i = 0; i < count; i++) out[i] = indices[i]!;
    return out;
  }
  if (mode !== MODE_TRIANGLE_STRIP && mode !== MODE_TRIANGLE_FAN) return null;
  const out = new Uint32Array((n - 2) * 3);
  for (let i = 2, o = 0; i < n; i++, o += 3) {
    if (mode === MODE_TRIANGLE_FAN) {
      out[o] = indices[0]!;
      out[o + 1] = indices[i - 1]!;
      out[o + 2] = indices[i]!;
    } else if (i % 2 === 0) {
      out[o] = indices[i - 2]!;
      out[o + 1] = indices[i - 1]!;
      out[o + 2] = indices[i]!;
    } else {
      // Every other strip triangle is listed backwards so all of them face the same way.
      out[o] = indices[i - 1]!;
      out[o + 1] = indices[i - 2]!;
      out[o + 2] = indices[i]!;
    }
  }
  return out;
}

/** The squared length of (b − a) × (c − a) for vertices a, b, c of a packed xyz array. */
export function crossLengthSquared(p: ArrayLike<number>, a: number, b: number, c: number): number {
  const ax = p[a * 3]!;
  const ay = p[a * 3 + 1]!;
  const az = p[a * 3 + 2]!;
  const ux = p[b * 3]! - ax;
  const uy = p[b * 3 + 1]! - ay;
  const uz = p[b * 3 + 2]! - az;
  const vx = p[c * 3]! - ax;
  const vy = p[c * 3 + 1]! - ay;
  const vz = p[c * 3 + 2]! - az;
  const x = uy * vz - uz * vy;
  const y = uz * vx - ux * vz;
  const z = ux * vy - uy * vx;
  return x * x + y * y + z * z;
}

/** A triangle is drawn only when its edges span a finite, non-zero area. */
export function spansArea(p: ArrayLike<number>, a: number, b: number, c: number): boolean {
  const q = crossLengthSquared(p, a, b, c);
  return Number.isFinite(q) && q > 0;
}

/** The determinant of the matrix's 3×3 part; negative for a mirroring node. */
export function determinant3(m: ArrayLike<number>): number {
  return (
    m[0]! * (m[5]! * m[10]! - m[6]! * m[9]!) -
    m[4]! * (m[1]! * m[10]! - m[2]! * m[9]!) +
    m[8]! * (m[1]! * m[6]! - m[2]! * m[5]!)
  );
}

/** Below this size the 3×3 part counts as singular: its normals cannot be moved. */
export const SINGULAR_DETERMINANT = 1e-30;

/**
 * The inverse transpose of the matrix's 3×3 part, column-major 3×3: its columns are the cross
 * products of the part's columns over the determinant. A singular part gives the zero matrix.
 */
export function normalMatrix(m: ArrayLike<number>): Float64Array {
  const out = new Float64Array(9);
  const det = determinant3(m);
  if (!(Math.abs(det) >= SINGULAR_DETERMINANT)) return out;
  const a = [m[0]!, m[1]!, m[2]!];
  const b = [m[4]!, m[5]!, m[6]!];
  const c = [m[8]!, m[9]!, m[10]!];
  const cols = [cross(b, c), cross(c, a), cross(a, b)];
  for (let col = 0; col < 3; col++)
    for (let row = 0; row < 3; row++) out[col * 3 + row] = cols[col]![row]! / det;
  return out;
}

function cross(u: number[], v: number[]): [number, number, number] {
  return [
    u[1]! * v[2]! - u[2]! * v[1]!,
    u[2]! * v[0]! - u[0]! * v[2]!,
    u[0]! * v[1]! - u[1]! * v[0]!,
  ];
}

/** Scales each xyz triple to unit length; a zero (or non-finite) triple becomes zero. */
export function normalizeTriples(v: Float32Array | Float64Array): void {
  for (let i = 0; i < v.length; i += 3) {
    const x = v[i]!;
    const y = v[i + 1]!;
    const z = v[i + 2]!;
    const len = Math.sqrt(x * x + y * y + z * z);
    if (!(len > 0) || !Number.isFinite(len)) {
      v[i] = 0;
      v[i + 1] = 0;
      v[i + 2] = 0;
      continue;
    }
    v[i] = x / len;
    v[i + 1] = y / len;
    v[i + 2] = z / len;
  }
}

/** Smooth vertex normals: the sum of the adjacent triangles' cross products, normalised. */
export function smoothNormals(positions: ArrayLike<number>, indices: Uint32Array): Float32Array {
  const sum = new Float64Array(positions.length);
  for (let t = 0; t < indices.length; t += 3) {
    const a = indices[t]!;
    const b = indices[t + 1]!;
    const c = indices[t + 2]!;
    const ux = positions[b * 3]! - positions[a * 3]!;
    const uy = positions[b * 3 + 1]! - positions[a * 3 + 1]!;
    const uz = positions[b * 3 + 2]! - positions[a * 3 + 2]!;
    const vx = positions[c * 3]! - positions[a * 3]!;
    const vy = positions[c * 3 + 1]! - positions[a * 3 + 1]!;
    const vz = positions[c * 3 + 2]! - positions[a * 3 + 2]!;
    const x = uy * vz - uz * vy;
    const y = uz * vx - ux * vz;
    const z = ux * vy - uy * vx;
    for (const v of [a, b, c]) {
      sum[v * 3] = sum[v * 3]! + x;
      sum[v * 3 + 1] = sum[v * 3 + 1]! + y;
      sum[v * 3 + 2] = sum[v * 3 + 2]! + z;
    }
  }
  normalizeTriples(sum);
  return Float32Array.from(sum);
}
