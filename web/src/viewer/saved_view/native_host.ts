// Capture and restore of saved views in native renderer mode: the native viewer hands over its
// scene record and a PNG of the viewport, and applies a scene made from a saved viewpoint.

import { imageDataUrl } from '../../data/bcf';
import type { SavedViewHost } from './host';
import { errorText, invoke } from '../../platform/ipc';
import { pageDeps } from './native_page';
import {
  captureComponents,
  restorePlan,
  type ComponentPlan,
  type GuidOf,
  type IdOf,
  type PageComponents,
} from './components';
import {
  ROTATED_CAMERA_NOTICE,
  sceneFromViewpoint,
  viewpointFromScene,
  type BcfScene,
} from './conversions';

export const SNAPSHOT_MAX_WIDTH = 1200;
export const SNAPSHOT_QUALITY = 0.85;

/** The page's side of a saved view: its selection and visibility, and the id lookups. */
export interface NativePageDeps {
  state(): Omit<PageComponents, 'colors'>;
  guidOf: GuidOf;
  idOf: IdOf;
  /** Runs before the scene is applied: other panels' colour and clip layers leave. */
  clearLayers(): void;
  /** Colours, visibility and selection of a restored view; `label` names its isolation. */
  applyComponents(plan: ComponentPlan, label: string): void;
}

export interface NativeHostDeps {
  capture(): Promise<unknown>;
  apply(scene: BcfScene): Promise<void>;
  notice(text: string): void;
  /** Without it, views carry the camera and section only. */
  page?: NativePageDeps | undefined;
}

interface CaptureReply {
  scene: BcfScene;
  png: number[];
  colors?: [number, number, number][];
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
      const page = deps.page;
      const components = page
        ? captureComponents(
            { ...page.state(), colors: Array.isArray(reply.colors) ? reply.colors : [] },
            page.guidOf,
          )
        : undefined;
      const viewpoint = viewpointFromScene({
        guid: crypto.randomUUID(),
        scene: reply.scene,
        components,
      });
      viewpoint.snapshot = await snapshotUrl(Uint8Array.from(reply.png));
      return { viewpoint };
    },
    async restore(view) {
      const current = captureReply(await deps.capture());
      const { scene, rotated } = sceneFromViewpoint(view.viewpoint, current.scene);
      // A bad colour fails here, before anything on screen has changed.
      const page = deps.page;
      const plan = page ? restorePlan(view.viewpoint.components, page.idOf) : null;
      page?.clearLayers();
      await deps.apply(scene);
      if (rotated) deps.notice(ROTATED_CAMERA_NOTICE);
      if (page && plan) page.applyComponents(plan, view.title || 'View');
    },
  };
}

function desktopDeps(): NativeHostDeps {
  return {
    page: pageDeps(),
    capture: () => invoke('native_bcf_capture'),
    apply: (scene) => invoke('native_bcf_apply', { scene }).then(() => undefined),
    notice: (text) =>
      void invoke('notice_post', { text }).catch((e: unknown) =>
        console.warn('[bcf]', errorText(e)),
      ),
  };
}
