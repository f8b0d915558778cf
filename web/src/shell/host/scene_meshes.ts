// The web viewer's drawn scene as the meshes of base quantities: every piece of an element, in
// world coordinates (a piece keeps its origin apart, the measurement adds it back), picked by the
// model's index and the element's id local to that model.

import type { QtoMesh } from '../../data/quantities/measure';
import type { QtoMeshSource } from '../../data/quantities/compute';
import type { MeshPiece } from '../../viewer/types';

/** What the source needs of a scene: the pieces it draws. */
export interface PieceScene {
  pickPieces(): readonly MeshPiece[];
}

/** Meshes from the scene `scene()` returns; null (no geometry) while there is none. */
export function sceneMeshSource(scene: () => PieceScene | null): QtoMeshSource {
  return async (model, localIds) => {
    const s = scene();
    if (!s) return null;
    const wanted = new Set(localIds);
    const out = new Map<number, QtoMesh[]>();
    for (const p of s.pickPieces()) {
      if (p.modelIndex !== model.modelIndex) continue;
      const local = p.expressId - model.offset;
      if (!wanted.has(local) || p.indices.length === 0) continue;
      const mesh: QtoMesh = {
        positions: p.positions,
        indices: p.indices,
        ...(p.origin ? { origin: p.origin } : {}),
      };
      const list = out.get(local);
      if (list) list.push(mesh);
      else out.set(local, [mesh]);
    }
    return out;
  };
}
