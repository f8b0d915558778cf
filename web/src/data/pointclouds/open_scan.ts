// One scan's open, from its file to the renderer's point layer: the model record first, then the
// source the scan's origin calls for, the streaming loop into the renderer (and the measure
// tool's index), and the statistics. A failure takes the record and its points away again and
// tells the user with the decoder's message. Everything it touches comes in as ports, so the
// viewer wires it and tests drive it.

import { nativeWithFallback, pageDecoder, sourceKindFor, type ScanInput } from './choose_source';
import { setScanData } from './display';
import { openNativeScanFile, type FileCommands } from './lazy_native_file';
import type { ScanCommands } from './native_session';
import type { PointCloudSpatialIndex } from './spatial_index';
import { scanLogLine, streamPointCloud, type StreamResult } from './stream';
import type { BlobLike, ScanChunk, Vec3d } from './types';
import { workerSource, type WorkerLike } from './worker_source';

export interface PointLayer<Handle> {
  beginPointCloudStream(o: {
    expressId: number;
    ifcType: 'IfcGeographicElement';
    modelIndex: number;
  }): Handle;
  appendPointCloudChunk(handle: Handle, chunk: ScanChunk): void;
  endPointCloudStream(handle: Handle): void;
  removePointCloudAsset(handle: Handle): void;
}

export interface ScanStatistics {
  pointCount: number;
  declaredCount: number;
  stride: number;
  hasClassification: boolean;
  hasIntensity: boolean;
  originOffset: Vec3d;
}

export interface OpenScanPorts<Handle> {
  layer: PointLayer<Handle>;
  /** A scan model record named after the file: its index and the express id of its one entity. */
  addRecord(name: string): { modelIndex: number; expressId: number };
  removeRecord(modelIndex: number): void;
  setStatistics(modelIndex: number, stats: ScanStatistics, bbox: StreamResult['bbox']): void;
  progress(stage: 'loader.scanOpening' | 'loader.scanStreaming', percent: number): void;
  notice(kind: 'scan-failed', message: string): void;
  log(line: string): void;
  warn(line: string): void;
  inDesktop: boolean;
  commands: ScanCommands;
  files: FileCommands;
  makeWorker(): WorkerLike;
  makeIndex?(): PointCloudSpatialIndex;
  signal?: AbortSignal;
  /** Streams into this model record instead of adding one (a scan streamed again). */
  record?: { modelIndex: number; expressId: number };
}

export interface OpenedScan<Handle> {
  modelIndex: number;
  expressId: number;
  handle: Handle;
  result: StreamResult;
  index: PointCloudSpatialIndex | null;
}

export async function openScan<Handle>(
  input: ScanInput,
  ports: OpenScanPorts<Handle>,
): Promise<OpenedScan<Handle> | null> {
  ports.progress('loader.scanOpening', 0);
  const record = ports.record ?? ports.addRecord(input.label);
  const handle = ports.layer.beginPointCloudStream({
    expressId: record.expressId,
    ifcType: 'IfcGeographicElement',
    modelIndex: record.modelIndex,
  });
  const index = ports.makeIndex?.() ?? null;
  let indexed = 0;
  try {
    const kind = sourceKindFor(input, ports.inDesktop);
    let lazy: Promise<BlobLike> | null = null;
    const lazyFile = () => (lazy ??= openNativeScanFile(ports.files, input.path!));
    let fileSize: number | undefined;
    let open: Parameters<typeof streamPointCloud>[0]['open'];
    if (kind === 'native') {
      open = (p) =>
        nativeWithFallback(
          ports.commands,
          { ...input, path: input.path! },
          lazyFile,
          p,
          ports.warn,
        );
    } else if (kind === 'page') {
      const blob = await lazyFile();
      fileSize = blob.size;
      open = (p) => pageDecoder(input.format, blob, input.label, p);
    } else {
      const blob = input.file!;
      fileSize = blob.size;
      open = (p) =>
        workerSource(
          ports.makeWorker(),
          { format: input.format, blob, label: input.label, ...p },
          ports.signal,
        );
    }
    const result = await streamPointCloud({
      open,
      append: (chunk) => {
        ports.layer.appendPointCloudChunk(handle, chunk);
        index?.append({
          positions: chunk.positions,
          classifications: chunk.classifications,
          count: chunk.pointCount,
          firstId: indexed,
        });
        indexed += chunk.pointCount;
      },
      format: input.format,
      ...(fileSize !== undefined ? { fileSize } : {}),
      ...(kind === 'native' ? { maxFileSize: Infinity } : {}),
      onProgress: (p) => ports.progress('loader.scanStreaming', p.percent),
      ...(ports.signal ? { signal: ports.signal } : {}),
    });
    ports.layer.endPointCloudStream(handle);
    ports.setStatistics(
      record.modelIndex,
      {
        pointCount: result.pointCount,
        declaredCount: result.declaredCount,
        stride: result.stride,
        hasClassification: result.hasClassification,
        hasIntensity: result.hasIntensity,
        originOffset: result.originOffset,
      },
      result.bbox,
    );
    setScanData(record.modelIndex, {
      hasClassification: result.hasClassification,
      hasIntensity: result.hasIntensity,
    });
    ports.log(scanLogLine(input.label, result));
    return { ...record, handle, result, index };
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    ports.layer.removePointCloudAsset(handle);
    ports.removeRecord(record.modelIndex);
    ports.log(`[scan] open failed: ${message}`);
    ports.notice('scan-failed', message);
    return null;
  }
}
