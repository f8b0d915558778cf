// Capture and restore of saved views in native renderer mode: the native viewer hands over its
// scene record and a PNG of the viewport, and applies a scene made from a saved viewpoint.

import { imageDataUrl } from '../../data/bcf';
import type { SavedViewHost } from './host';
import { errorText, invoke } from '../../platform/ipc';
import {
  ROTATED_CAMERA_NOTICE,
  sceneFromViewpoint,
  viewpointFromScene,
  type BcfScene,
} from './conversions';

export const SNAPSHOT_MAX_WIDTH = 1200;
export const SNAPSHOT_QUALITY = 0.85;

export interface NativeHostDeps {
  capture(): Promise<unknown>;
  apply(scene: BcfScene): Promise<void>;
  notice(text: string): void;
}

interface CaptureReply {
  scene: BcfScene;
  png: number[];
}

function captureReply(raw: unknown): CaptureReply {
  const r = raw as Partial<CaptureReply> | null;
  if (!r || typeof r !== 'object' || !r.scene || !Array.isArray(r.png))
    throw new Error('The viewer has nothing to capture yet');
  return r as CaptureReply;
}

/** The snapshot as a JPEG at most 1,200 px wide, never enlarged; PNG where no canvas is. */
export async function snapshotUrl(png: Uint8Array): Promise<string> {
  if (typeof createImageBitmap !== 'function' || typeof document === 'undefined')
    return imageDataUrl(png);
  try {
    const bitmap = await createImageBitmap(
      new Blob([png.slice().buffer as ArrayBuffer], { type: 'image/png' }),
    );
    const width = Math.min(SNAPSHOT_MAX_WIDTH, bitmap.width);
    const height = Math.max(1, Math.round((bitmap.height * width) / bitmap.width));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return imageDataUrl(png);
    ctx.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    return canvas.toDataURL('image/jpeg', SNAPSHOT_QUALITY);
  } catch {
    return imageDataUrl(png);
  }
}

export function nativeSavedViewHost(deps: NativeHostDeps = desktopDeps()): SavedViewHost {
  return {
    async capture() {
      const reply = captureReply(await deps.capture());
      const viewpoint = viewpointFromScene({ guid: crypto.randomUUID(), scene: reply.scene });
      viewpoint.snapshot = await snapshotUrl(Uint8Array.from(reply.png));
      return { viewpoint };
    },
    async restore(view) {
      const current = captureReply(await deps.capture());
      const { scene, rotated } = sceneFromViewpoint(view.viewpoint, current.scene);
      await deps.apply(scene);
      if (rotated) deps.notice(ROTATED_CAMERA_NOTICE);
    },
  };
}

function desktopDeps(): NativeHostDeps {
  return {
    capture: () => invoke('native_bcf_capture'),
    apply: (scene) => invoke('native_bcf_apply', { scene }).then(() => undefined),
    notice: (text) =>
      void invoke('notice_post', { text }).catch((e: unknown) =>
        console.warn('[bcf]', errorText(e)),
      ),
  };
}
