// The statistics record of a finished geometry stream, as the completion callback receives it.

import type { GeometryStats, NativeTelemetry } from '../types';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown): number => (finite(v) ? v : 0);

export function emptyStats(): GeometryStats {
  return {
    totalMeshes: 0,
    totalVertices: 0,
    totalTriangles: 0,
    parseTimeMs: 0,
    entityScanTimeMs: 0,
    lookupTimeMs: 0,
    preprocessTimeMs: 0,
    geometryTimeMs: 0,
    totalTimeMs: 0,
    firstChunkReadyTimeMs: 0,
    firstChunkPackTimeMs: 0,
    firstChunkEmittedTimeMs: 0,
    firstChunkEmitTimeMs: 0,
  };
}

/**
 * Builds the record from the reply of `get_geometry_streaming_from_path`, or null when the reply
 * is not an object with the three totals. The first batch's telemetry fills the first-chunk
 * times; the diagnostics come from `geometryDiagnostics`, else `geometry_diagnostics`.
 */
export function statsFromStreamReply(
  reply: unknown,
  firstBatch?: NativeTelemetry,
): GeometryStats | null {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return null;
  const r = reply as Record<string, unknown>;
  if (!finite(r.totalMeshes) || !finite(r.totalVertices) || !finite(r.totalTriangles)) return null;
  const stats = emptyStats();
  stats.totalMeshes = r.totalMeshes;
  stats.totalVertices = r.totalVertices;
  stats.totalTriangles = r.totalTriangles;
  stats.parseTimeMs = num(r.parseTimeMs);
  stats.entityScanTimeMs = num(r.entityScanTimeMs);
  stats.lookupTimeMs = num(r.lookupTimeMs);
  stats.preprocessTimeMs = num(r.preprocessTimeMs);
  stats.geometryTimeMs = num(r.geometryTimeMs);
  stats.totalTimeMs = num(r.totalTimeMs);
  if (firstBatch) {
    stats.firstChunkReadyTimeMs = firstBatch.chunkReadyTimeMs;
    stats.firstChunkPackTimeMs = firstBatch.packTimeMs;
    stats.firstChunkEmittedTimeMs = firstBatch.emittedTimeMs;
    stats.firstChunkEmitTimeMs = firstBatch.emitTimeMs;
  }
  const diagnostics = r.geometryDiagnostics ?? r.geometry_diagnostics;
  if (diagnostics !== undefined && diagnostics !== null) stats.diagnostics = diagnostics;
  return stats;
}
