// A file on the desktop's disk that reads like a Blob: its size asked once, and only the ranges
// a decoder slices read, each with one chunk read.

import type { BlobLike } from './types';

export interface FileCommands {
  size(path: string): Promise<number>;
  read(path: string, offset: number, len: number): Promise<ArrayBuffer | Uint8Array>;
}

class LazyNativeFile implements BlobLike {
  constructor(
    private readonly files: FileCommands,
    private readonly path: string,
    private readonly start: number,
    readonly size: number,
  ) {}

  slice(start = 0, end = this.size): BlobLike {
    const clamp = (v: number) => Math.max(0, Math.min(this.size, v < 0 ? this.size + v : v));
    const s = clamp(start);
    const e = Math.max(s, clamp(end));
    return new LazyNativeFile(this.files, this.path, this.start + s, e - s);
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    if (this.size === 0) return new ArrayBuffer(0);
    const got = await this.files.read(this.path, this.start, this.size);
    const bytes = got instanceof Uint8Array ? got : new Uint8Array(got);
    const out = new Uint8Array(bytes.byteLength);
    out.set(bytes);
    return out.buffer;
  }
}

export async function openNativeScanFile(files: FileCommands, path: string): Promise<BlobLike> {
  return new LazyNativeFile(files, path, 0, await files.size(path));
}
