// The renderer's public face: the class the viewer host builds per canvas, its message texts, and
// the pure rules the tools share (clip planes, pick bits).

export {
  WebGpuRenderer,
  RENDERER_MESSAGES,
  DEFAULT_CLEAR_COLOR,
  type RendererDeps,
} from './renderer';
export { DEVICE_ERRORS } from './device';
export {
  SECTION_BOX_PLANE_KEYS,
  canvasSize,
  decodePickValue,
  instancePickValue,
  pointKept,
  sectionBoxPlanes,
  sectionPlaneOf,
  shadowResolution,
} from './rules';
