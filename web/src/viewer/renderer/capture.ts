// Screenshots: the canvas copied out of the frame that a capture asks for, read back and encoded
// as PNG. Apart from the renderer so the frame code and the capture read on their own.

import type { RenderOptions } from '../types';
import type { Pipelines } from './pipelines';

/** How long a screenshot waits for section caps still being cut. */
const CAPTURE_CAP_WAIT_MS = 10_000;

/** What a capture reads and sets of its renderer, as it goes: the frame answers the request. */
export interface CaptureHost {
  readonly state: string;
  readonly pipelines: Pipelines | null;
  readonly sectionCaps: { readonly pending: boolean };
  captureRequest: { resolve: (b: Blob | null) => void } | null;
  readonly lastOptions: RenderOptions;
  readonly readbacks: Set<GPUBuffer>;
  readonly formats: { format: GPUTextureFormat };
  render(options: RenderOptions): void;
}

/** The canvas copy of one frame, waiting in a readback buffer. */
export interface CaptureCopy {
  buffer: GPUBuffer;
  bytesPerRow: number;
  width: number;
  height: number;
}

/** Copies the frame's canvas into a new readback buffer, its rows padded as copies need. */
export function copyCanvas(
  device: GPUDevice,
  encoder: GPUCommandEncoder,
  canvasTexture: GPUTexture,
  targets: { width: number; height: number },
  readbacks: Set<GPUBuffer>,
): CaptureCopy {
  const bytesPerRow = Math.ceil((targets.width * 4) / 256) * 256;
  const buffer = device.createBuffer({
    label: 'screenshot',
    size: bytesPerRow * targets.height,
    usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ,
  });
  readbacks.add(buffer);
  encoder.copyTextureToBuffer(
    { texture: canvasTexture },
    { buffer, bytesPerRow, rowsPerImage: targets.height },
    [targets.width, targets.height],
  );
  return { buffer, bytesPerRow, width: targets.width, height: targets.height };
}

export async function captureScreenshot(host: CaptureHost): Promise<Blob | null> {
  if (host.state !== 'ready' || !host.pipelines) return null;
  await host.pipelines.settled();
  if (host.state !== 'ready') return null;
  // Caps still being cut off the frame belong in the picture: on a busy machine the first slice
  // may not finish them. Wait for them, for a bounded while, rather than capture a bare cut.
  const deadline = performance.now() + CAPTURE_CAP_WAIT_MS;
  while (host.sectionCaps.pending && performance.now() < deadline) {
    await new Promise((r) => setTimeout(r, 10));
    if (host.state !== 'ready') return null;
  }
  return new Promise((resolve) => {
    host.captureRequest?.resolve(null);
    host.captureRequest = { resolve };
    host.render(host.lastOptions);
    // A frame that was skipped leaves the request behind: answer it.
    if (host.captureRequest?.resolve === resolve) {
      host.captureRequest = null;
      resolve(null);
    }
  });
}

export async function finishCapture(
  host: CaptureHost,
  { buffer, bytesPerRow, width, height }: CaptureCopy,
): Promise<Blob | null> {
  try {
    await buffer.mapAsync(GPUMapMode.READ);
    if (!host.readbacks.has(buffer)) return null;
    const src = new Uint8Array(buffer.getMappedRange());
    const pixels = new Uint8ClampedArray(width * height * 4);
    const bgra = host.formats.format.startsWith('bgra');
    for (let y = 0; y < height; y++) {
      const row = src.subarray(y * bytesPerRow, y * bytesPerRow + width * 4);
      const out = y * width * 4;
      for (let x = 0; x < width * 4; x += 4) {
        pixels[out + x] = bgra ? row[x + 2]! : row[x]!;
        pixels[out + x + 1] = row[x + 1]!;
        pixels[out + x + 2] = bgra ? row[x]! : row[x + 2]!;
        pixels[out + x + 3] = 255;
      }
    }
    buffer.unmap();
    return await encodePng(pixels, width, height);
  } catch {
    return null;
  } finally {
    host.readbacks.delete(buffer);
    buffer.destroy();
  }
}

async function encodePng(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
): Promise<Blob | null> {
  const image = new ImageData(pixels as Uint8ClampedArray<ArrayBuffer>, width, height);
  if (typeof OffscreenCanvas !== 'undefined') {
    const c = new OffscreenCanvas(width, height);
    const ctx = c.getContext('2d');
    if (!ctx) return null;
    ctx.putImageData(image, 0, 0);
    return c.convertToBlob({ type: 'image/png' });
  }
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const ctx = c.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(image, 0, 0);
  return new Promise((resolve) => c.toBlob((b) => resolve(b), 'image/png'));
}
