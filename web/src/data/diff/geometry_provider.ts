// The geometry provider of comparisons: per element of a model, its geometry hash and world
// bounds, from the meshes the scene keeps. A source that hashed its meshes itself passes the hash
// on each piece; for every other source the pieces are hashed here (see geometry_hash.ts), so a
// comparison sees geometry changes whichever source meshed the model. Results are kept until the
// scene's geometry changes.

import { GeometryHasher, type Aabb, type HashPiece } from './geometry_hash';
import { yieldToPage, type ElementGeometry } from './build';

/** A scene mesh: page-wide element id, its model, and optionally its source's own hash. */
export interface ProviderPiece extends HashPiece {
  expressId: number;
  modelIndex: number;
  geometryHash?: string;
}

export interface PieceSource {
  readonly pickGeometryRevision: number;
  pickPieces(): readonly ProviderPiece[];
  /** The pieces built a slice at a time, with `pause` between slices. */
  pickPiecesSliced?(pause: () => Promise<void>): Promise<readonly ProviderPiece[]>;
}

export interface GeometryProvider {
  /** Geometry of one model's elements keyed by express id (page id − offset). */
  elementGeometry(
    modelIndex: number,
    offset: number,
    options?: { signal?: AbortSignal; yieldToPage?: () => Promise<void> },
  ): Promise<Map<number, ElementGeometry>>;
}

// Longest stretch of hashing between two yields to the page, in milliseconds.
const SLICE_MS = 12;

/** The provider over a scene's pieces. */
export function sceneGeometryProvider(scene: () => PieceSource | null): GeometryProvider {
  let cached: { revision: number; key: string; value: Map<number, ElementGeometry> }[] = [];
  return {
    async elementGeometry(modelIndex, offset, options = {}) {
      const source = scene();
      if (!source) return new Map();
      const revision = source.pickGeometryRevision;
      const key = `${modelIndex}:${offset}`;
      cached = cached.filter((c) => c.revision === revision);
      const hit = cached.find((c) => c.key === key);
      if (hit) return hit.value;
      const pause = options.yieldToPage ?? yieldToPage;
      // Gathering the pieces of a large scene the first time is long: in slices where the scene
      // can, and the page's turn before hashing.
      const pieces = source.pickPiecesSliced
        ? await source.pickPiecesSliced(pause)
        : source.pickPieces();
      await pause();
      const value = await hashModelPieces(pieces, modelIndex, offset, options);
      cached.push({ revision, key, value });
      return value;
    },
  };
}

/** Hashes the pieces of one model, element by element. */
export async function hashModelPieces(
  pieces: readonly ProviderPiece[],
  modelIndex: number,
  offset: number,
  options: { signal?: AbortSignal; yieldToPage?: () => Promise<void> } = {},
): Promise<Map<number, ElementGeometry>> {
  const pause = options.yieldToPage ?? yieldToPage;
  const hashers = new Map<number, GeometryHasher>();
  // Elements whose every piece came with its source's hash keep those hashes.
  const given = new Map<number, string[] | null>();
  let sliceStart = performance.now();
  let sinceCheck = 0;
  for (const p of pieces) {
    if (p.modelIndex !== modelIndex) continue;
    const id = p.expressId - offset;
    let hasher = hashers.get(id);
    if (!hasher) hashers.set(id, (hasher = new GeometryHasher()));
    hasher.add(p);
    const list = given.has(id) ? given.get(id)! : [];
    given.set(id, list && p.geometryHash !== undefined ? [...list, p.geometryHash] : null);
    sinceCheck += p.indices.length / 3;
    if (sinceCheck >= 1024) {
      sinceCheck = 0;
      if (performance.now() - sliceStart > SLICE_MS) {
        await pause();
        sliceStart = performance.now();
        if (options.signal?.aborted) throw new Error('Compare run aborted');
      }
    }
  }
  const out = new Map<number, ElementGeometry>();
  let n = 0;
  for (const [id, hasher] of hashers) {
    if (++n % 4096 === 0 && performance.now() - sliceStart > SLICE_MS) {
      await pause();
      sliceStart = performance.now();
    }
    const own = given.get(id);
    const hash = own && own.length ? [...own].sort().join('+') : hasher.hash();
    const aabb = hasher.aabb();
    const g: ElementGeometry = {};
    if (hash !== null) g.geometryHash = hash;
    if (aabb) g.aabb = aabb;
    const volume = hasher.enclosedVolume();
    if (volume !== null) g.volume = volume;
    out.set(id, g);
  }
  return out;
}

/**
 * A provider of bounds alone, for a page that knows its elements' bounds but holds no meshes
 * (a side view of the native layout): it gives no hashes, so a comparison there sees data
 * changes and says that geometry changes cannot be detected.
 */
export function boundsGeometryProvider(
  elementIds: (modelIndex: number) => Iterable<number>,
  boundsOf: (
    globalId: number,
  ) => { min: readonly number[]; max: readonly number[] } | null | undefined,
): GeometryProvider {
  return {
    async elementGeometry(modelIndex, offset) {
      const out = new Map<number, ElementGeometry>();
      for (const gid of elementIds(modelIndex)) {
        const b = boundsOf(gid);
        const box: Aabb | null = b
          ? { min: [b.min[0]!, b.min[1]!, b.min[2]!], max: [b.max[0]!, b.max[1]!, b.max[2]!] }
          : null;
        out.set(gid - offset, box ? { aabb: box } : {});
      }
      return out;
    },
  };
}
