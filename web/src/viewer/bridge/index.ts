// The native geometry bridge of the web viewer: what the viewer host, the export feature and the
// tests use. Everything else in this folder is the bridge's own.

export { decodePackedShard, inspectPackedShard, type PackedBatch } from './packed_shard';
export { decodeInstancedShard, expandInstances } from './instanced_shard';
export { CoordinateHandler, type EngineFrameMetadata } from './coordinate_handler';
export { queueGeometryEvents, type ProducerCallbacks, type ProducedBatch } from './batch_queue';
export {
  NativeBridge,
  type InstancedFetch,
  type NativeGeometryResult,
  type PathStreamCallbacks,
} from './native_bridge';
export { shellGeometryIpc, SHARD_READY_EVENT, type GeometryIpc } from './native_ipc';
export {
  alignToNativeFrame,
  nativeFrame,
  rotateMesh,
  rotationFromMat4,
  rotationToMat4,
  type FrameRotation,
  type ModelCoordinates,
} from './native_frame';
export { statsFromStreamReply, emptyStats } from './stats';
export {
  GeometryProcessor,
  SIZE_THRESHOLD,
  type AdaptiveOptions,
  type GeometryProcessorOptions,
} from './geometry_processor';
export { BRIDGE_ERRORS } from './errors';
export { pageClock, type BridgeClock } from './clock';
