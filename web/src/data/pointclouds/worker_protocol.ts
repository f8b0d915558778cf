// The messages between a page and its point-cloud decode worker: requests by id, replies with
// the header, a chunk (its arrays transferred) or the failure's text.

import type { BlobLike, ScanChunk, ScanFormat, ScanHeader, Vec3d } from './types';

export type ScanDecodeRequest =
  | {
      id: number;
      kind: 'open';
      format: ScanFormat;
      blob: BlobLike;
      label: string;
      stride: number;
      originOffset: Vec3d;
    }
  | { id: number; kind: 'next'; maxPoints: number }
  | { id: number; kind: 'close' };

export type ScanDecodeReply =
  | { id: number; ok: true; info?: ScanHeader | null; chunk?: ScanChunk | null }
  | { id: number; ok: false; error: string };
