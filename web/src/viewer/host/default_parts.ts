// The viewer's real parts, as the page wires them.

import type { ViewerParts } from './parts';

export const NO_RENDERER = 'The WebGPU renderer is not part of this build';

export function defaultParts(): ViewerParts {
  const missing = (): never => {
    throw new Error(NO_RENDERER);
  };
  return {
    createRenderer: missing,
    createGeometrySource: missing,
    nativeFrame: missing,
    rotateMesh: missing,
    decodeInstancedShard: missing,
  };
}
