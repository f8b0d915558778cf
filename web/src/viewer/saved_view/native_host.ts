// Capture and restore of saved views in native renderer mode: the native viewer hands over its
// scene record and a PNG of the viewport, and applies a scene made from a saved viewpoint.

import { imageDataUrl, isShowableImage, toBase64, type BcfViewpoint } from '../../data/bcf';
import type { SavedViewHost } from './host';
import { errorText, invoke } from '../../platform/ipc';
import { pageDeps } from './native_page';
import { hubValue } from '../../platform/hub_keys';
import {
  capturedMarkup,
  frameOffsetOf,
  holdsNativeLessOverlays,
  overlaysNotice,
  restoredDocument,
  restoredItems,
  withoutMarkupLines,
  type MarkupDocumentPort,
} from './native_markup';
import {
  captureComponents,
  missingComponents,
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
  /** Resolves once the page holds the models the hub lists, so `idOf` can find their elements. */
  ready?(): Promise<void>;
  /** Which models and lookups `idOf` goes through, for the log. */
  lookupSummary?(): string;
  /** Runs before the scene is applied: other panels' colour and clip layers leave. */
  clearLayers(): void;
  /** Colours, visibility and selection of a restored view; `label` names its isolation. */
  applyComponents(plan: ComponentPlan, label: string): void;
}

/** A picture's pixels: width x height x 4 bytes, RGBA, rows top to bottom. */
export interface DecodedImage {
  width: number;
  height: number;
  rgba: Uint8Array;
}

export interface NativeHostDeps {
  capture(): Promise<unknown>;
  /** Decodes a PNG or JPEG data URL; without it, a view's bitmaps are not shown. */
  decodeImage?: ((url: string) => Promise<DecodedImage>) | undefined;
  apply(scene: BcfScene): Promise<void>;
  notice(text: string): void;
  /** Without it, views carry the camera and section only. */
  page?: NativePageDeps | undefined;
  /** The viewer's markup document; without it, views neither keep nor bring back markup. */
  markup?: MarkupDocumentPort | undefined;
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

/** The notice of a restore that could not find every element the view names. */
export function missingNotice(missing: number, total: number): string {
  return `${missing} of ${total} elements of this view are not in the loaded models`;
}

/** The native viewer's bitmap record: scene coordinates, the pixels as Base64. */
export interface SceneBitmapRecord {
  center: [number, number, number];
  normal: [number, number, number];
  up: [number, number, number];
  height: number;
  widthPx: number;
  heightPx: number;
  rgba: string;
  /** Carried unchanged by the viewer, so a capture gives back the picture as it came. */
  source: { reference: string; format: string; url: string };
}

/**
 * The viewpoint's bitmaps as the native viewer places them, each decoded from its data URL.
 * A bitmap without a showable picture is left out; a picture that does not decode fails.
 */
export async function sceneBitmaps(
  vp: BcfViewpoint,
  origin: readonly [number, number, number],
  decode: (url: string) => Promise<DecodedImage>,
): Promise<SceneBitmapRecord[]> {
  const out: SceneBitmapRecord[] = [];
  for (const b of vp.bitmaps ?? []) {
    const url = vp.bitmapData?.[b.reference];
    if (!url || !isShowableImage(url)) continue;
    const image = await decode(url);
    if (image.rgba.byteLength !== image.width * image.height * 4)
      throw new Error(`Invalid BCF bitmap: ${b.reference}`);
    out.push({
      center: [b.location.x - origin[0], b.location.y - origin[1], b.location.z - origin[2]],
      normal: [b.normal.x, b.normal.y, b.normal.z],
      up: [b.up.x, b.up.y, b.up.z],
      height: b.height,
      widthPx: image.width,
      heightPx: image.height,
      rgba: toBase64(image.rgba),
      source: { reference: b.reference, format: b.format, url },
    });
  }
  return out;
}

function vec(v: unknown): { x: number; y: number; z: number } | null {
  if (!Array.isArray(v) || v.length !== 3 || !v.every((n) => Number.isFinite(n))) return null;
  return { x: v[0] as number, y: v[1] as number, z: v[2] as number };
}

/**
 * The bitmaps of a captured scene as BCF bitmaps with their pictures. Only those this page
 * restored carry their picture; others (placed by a tool) are left out.
 */
export function viewpointBitmaps(
  records: readonly unknown[] | undefined,
  origin: readonly [number, number, number],
): Pick<BcfViewpoint, 'bitmaps' | 'bitmapData'> {
  const bitmaps: NonNullable<BcfViewpoint['bitmaps']> = [];
  const bitmapData: Record<string, string> = {};
  for (const raw of records ?? []) {
    const r = raw as Partial<SceneBitmapRecord> | null;
    const src = r?.source as Partial<SceneBitmapRecord['source']> | undefined;
    const center = vec(r?.center);
    const normal = vec(r?.normal);
    const up = vec(r?.up);
    if (!src || typeof src.url !== 'string' || !isShowableImage(src.url)) continue;
    if (!center || !normal || !up || !(typeof r?.height === 'number' && r.height > 0)) continue;
    const format = src.url.startsWith('data:image/jpeg') ? 'JPG' : 'PNG';
    let reference =
      typeof src.reference === 'string' && src.reference
        ? src.reference
        : `bitmap-${bitmaps.length}`;
    if (reference in bitmapData) reference = `${reference}-${bitmaps.length}`;
    bitmaps.push({
      format,
      reference,
      location: { x: center.x + origin[0], y: center.y + origin[1], z: center.z + origin[2] },
      normal,
      up,
      height: r.height,
    });
    bitmapData[reference] = src.url;
  }
  return bitmaps.length ? { bitmaps, bitmapData } : {};
}

/** Decodes a picture in the page; its pixels are not colour-managed, so red stays red. */
export async function decodeInPage(url: string): Promise<DecodedImage> {
  const blob = await (await fetch(url)).blob();
  const bitmap = await createImageBitmap(blob, {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  try {
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('No canvas to decode a BCF bitmap');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return { width: bitmap.width, height: bitmap.height, rgba: new Uint8Array(data.buffer) };
  } finally {
    bitmap.close();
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
      Object.assign(
        viewpoint,
        viewpointBitmaps(reply.scene.bitmaps, reply.scene.origin ?? [0, 0, 0]),
      );
      viewpoint.snapshot = await snapshotUrl(Uint8Array.from(reply.png));
      const markup = deps.markup
        ? capturedMarkup(deps.markup.document(), reply.scene.origin)
        : null;
      return markup ? { viewpoint, appState: markup } : { viewpoint };
    },
    async restore(view) {
      const current = captureReply(await deps.capture());
      const { scene, rotated } = sceneFromViewpoint(view.viewpoint, current.scene);
      // The shapes come back as shapes; their outline among the saved lines would be drawn (and
      // captured) a second time.
      const markup = deps.markup ? restoredItems(view.appState, frameOffsetOf(scene.origin)) : null;
      if (markup?.length) scene.lines = withoutMarkupLines(scene.lines ?? [], markup);
      if (deps.decodeImage && view.viewpoint.bitmaps?.length)
        scene.bitmaps = await sceneBitmaps(
          view.viewpoint,
          scene.origin ?? [0, 0, 0],
          deps.decodeImage,
        );
      // A bad colour fails here, before anything on screen has changed.
      const page = deps.page;
      await page?.ready?.();
      const plan = page ? restorePlan(view.viewpoint.components, page.idOf) : null;
      const missing = page ? missingComponents(view.viewpoint.components, page.idOf) : null;
      page?.clearLayers();
      await deps.apply(scene);
      if (rotated) deps.notice(ROTATED_CAMERA_NOTICE);
      if (deps.markup && markup) {
        const next = restoredDocument(deps.markup.document(), markup);
        if (next) deps.markup.publish(next);
      }
      if (page && plan) page.applyComponents(plan, view.title || 'View');
      if (missing && missing.missing > 0) {
        console.warn(
          '[bcf] restore:',
          `${missing.missing} of ${missing.total} GlobalIds not found in`,
          page?.lookupSummary?.() ?? 'the page',
        );
        deps.notice(missingNotice(missing.missing, missing.total));
      }
      if (holdsNativeLessOverlays(view.appState)) deps.notice(overlaysNotice(view.title || 'View'));
    },
  };
}

function desktopDeps(): NativeHostDeps {
  // Taken now, so the page holds the hub's document by the time a view is captured.
  const markup = hubValue<unknown>('markup');
  return {
    page: pageDeps(),
    markup: {
      document: () => markup.signal.peek(),
      publish: (next) => {
        markup.value = next;
      },
    },
    decodeImage: decodeInPage,
    capture: () => invoke('native_bcf_capture'),
    apply: (scene) => invoke('native_bcf_apply', { scene }).then(() => undefined),
    notice: (text) =>
      void invoke('notice_post', { text }).catch((e: unknown) =>
        console.warn('[bcf]', errorText(e)),
      ),
  };
}
