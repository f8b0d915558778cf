// Small stand-ins for the viewer's collaborators in the selection and section tests: a scene of
// axis-aligned boxes, and a camera on the +Z axis looking down −Z with a plain orthographic
// mapping (10 px per metre, origin at the viewport's centre) that reports points behind the eye
// as off screen.

import type { Box3, RenderCamera, SceneView } from '../src/viewer/types';
import type { Vec3 } from '../src/viewer/math/vec3';
import { unionBoxes } from '../src/viewer/camera/box';

export const box = (min: Vec3, max: Vec3): Box3 => ({
  min: { x: min[0], y: min[1], z: min[2] },
  max: { x: max[0], y: max[1], z: max[2] },
});

export function boxScene(entities: Record<number, Box3>): SceneView {
  const ids = new Set(Object.keys(entities).map(Number));
  return {
    pickGeometryRevision: 1,
    pickPieces: () => [],
    bounds: () => unionBoxes(...Object.values(entities)),
    entityBounds: (list) => {
      const found: Box3[] = [];
      for (const id of list) if (entities[id]) found.push(entities[id]);
      return unionBoxes(...found);
    },
    entityIds: () => ids,
    meshCount: () => ids.size,
    triangleCount: () => ids.size * 12,
  };
}

export const PX_PER_M = 10;

export function topCamera(eye: Vec3 = [0, 0, 50]): RenderCamera {
  const unused = () => {
    throw new Error('not used by these tests');
  };
  return {
    getPosition: () => eye,
    getTarget: () => [eye[0], eye[1], 0],
    getUp: () => [0, 1, 0],
    getFOV: () => Math.PI / 4,
    getAspect: () => 4 / 3,
    getProjectionMode: () => 'orthographic',
    getOrthoSize: () => 30,
    setAspect: () => {},
    setPose: unused,
    getRelativeViewProjection: () => null,
    getDepthRange: () => ({ near: 0.1, far: 1000 }),
    projectToScreen: (p, width, height) =>
      p[2] >= eye[2]
        ? null
        : { x: width / 2 + (p[0] - eye[0]) * PX_PER_M, y: height / 2 - (p[1] - eye[1]) * PX_PER_M },
    unprojectToRay: (x, y, width, height) => ({
      origin: [eye[0] + (x - width / 2) / PX_PER_M, eye[1] - (y - height / 2) / PX_PER_M, eye[2]],
      direction: [0, 0, -1],
    }),
    update: () => false,
    setSceneBounds: () => {},
    frameBounds: unused,
  };
}
