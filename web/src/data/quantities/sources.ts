// Where base quantities get their meshes. Natively opened models: the desktop's exact element
// triangles. A page that holds the web viewer's scene registers that scene's meshes instead.

import { fetchElementTriangles } from '../element_triangles';
import type { PageModel } from '../sync/models';
import type { QtoMesh } from './measure';
import type { QtoMeshSource } from './compute';

type Fetch = typeof fetchElementTriangles;

/** The desktop's triangles of a path-opened model; null (no geometry) when they cannot be had. */
export function nativeMeshSource(fetch: Fetch = fetchElementTriangles): QtoMeshSource {
  return async (model: PageModel, localIds: readonly number[]) => {
    if (model.sourcePath === '' || localIds.length === 0) return null;
    try {
      const got = await fetch({
        path: model.sourcePath,
        originShift: [0, 0, 0],
        include: [...localIds],
      });
      const out = new Map<number, QtoMesh[]>();
      for (const [id, t] of got) out.set(id, [{ positions: t.positions, indices: t.indices }]);
      return out;
    } catch (err) {
      console.warn('[quantities] element triangles unavailable:', err);
      return null;
    }
  };
}

let sceneSource: QtoMeshSource | null = null;

/** The web viewer registers the meshes of its scene; the returned function takes it back. */
export function setSceneMeshSource(source: QtoMeshSource): () => void {
  sceneSource = source;
  return () => {
    if (sceneSource === source) sceneSource = null;
  };
}

/** The scene's meshes when a viewer registered them, else the desktop's triangles. */
export function pageMeshSource(): QtoMeshSource {
  const native = nativeMeshSource();
  return (model, ids) => (sceneSource ? sceneSource(model, ids) : native(model, ids));
}
