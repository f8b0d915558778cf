// The web viewer's side of saved views: the canvas's camera, section, clip box, measurements and
// snapshot, and the page's selection, filters and colours, behind the panel's saved-view interface.

import { effect } from '@preact/signals';
import { clearColors } from '../../data/sync/colors';
import { onSceneReset } from '../../data/sync/models';
import { hubKeysGeneration, hubValue } from '../../platform/hub_keys';
import type { Vec3 } from '../../viewer/math/vec3';
import type { LineStyle, OverlayModel } from '../../viewer/measure/overlay_model';
import type { SavedMeasurements } from '../../viewer/measure/store';
import { installSavedViewHost, savedViewHost } from '../../viewer/saved_view/host';
import { pageDeps } from '../../viewer/saved_view/native_page';
import { bakedOverlay, canvasSnapshot } from '../../viewer/saved_view/snapshot';
import { viewpointLines } from '../../viewer/markup/shapes';
import { savedItem } from '../../viewer/markup/store';
import { webSavedViewHost } from '../../viewer/saved_view/web_host';
import type { SavedViewHost } from '../../viewer/saved_view/host';
import { clipBoxStore } from '../../viewer/section/clip_box_store';
import { sectionStore } from '../../viewer/section/section_store';
import { COLOR_LAYER_KEYS, ColorPaint, winningLayer } from '../../viewer/selection/color_paint';
import type { CanvasHost } from './canvas_host';
import type { CanvasTools } from './canvas_tools';
import type { OpenModel } from './models';
import { sceneOrigin } from './world_coords';

// The measurements' own segments; previews, boxes and snapping aids are not part of a view, and
// the xyz legs are read from their diagonal.
const KEPT: ReadonlySet<LineStyle> = new Set<LineStyle>(['line', 'selected', 'guide']);

/** The segments of the overlay a view keeps as lines, two points each; guides whole, not dashed. */
export function measureLinesOf(model: Pick<OverlayModel, 'lines' | 'guides'> | null): Vec3[] {
  const out: Vec3[] = [];
  for (const [style, points] of model?.lines ?? [])
    if (KEPT.has(style)) out.push(...(style === 'guide' ? (model?.guides ?? points) : points));
  return out;
}

/** The hub key of a restored view's colours, which the canvas paints. */
export const VIEW_COLORS_KEY = 'colors.bcf';

/**
 * Paints the winning colour layer (clash, IDS, colour panel, then a restored view's colours) on
 * the canvas while one is set, following renderer rebuilds; a new scene drops the view colours,
 * as its ids name other elements. Returns the paint and its stop function.
 */
export function startColorLayers(
  host: Pick<CanvasHost, 'current' | 'rebuilds' | 'gpuReady' | 'invalidate'>,
): {
  paint: ColorPaint;
  stop: () => void;
} {
  const paint = new ColorPaint(() => host.current);
  const stopPaint = effect(() => {
    void hubKeysGeneration.value;
    void host.rebuilds.value;
    void host.gpuReady.value;
    paint.paint(winningLayer(COLOR_LAYER_KEYS.map((key) => hubValue<unknown>(key).value)));
    host.invalidate();
  });
  const stopReset = onSceneReset(() => {
    paint.forget();
    hubValue<unknown>(VIEW_COLORS_KEY).value = null;
  });
  return {
    paint,
    stop: () => {
      stopPaint();
      stopReset();
    },
  };
}

export function viewerSavedViewHost(
  host: CanvasHost,
  tools: CanvasTools,
  models: () => readonly OpenModel[],
  paint: ColorPaint | null = null,
): SavedViewHost {
  const parts = () => tools.savedViewParts();
  const page = pageDeps();
  return webSavedViewHost({
    camera: () => parts()?.camera ?? null,
    viewport: () => host.viewportPixels(),
    modelBounds: () => host.modelBounds(),
    origin: () => [...sceneOrigin(models())] as Vec3,
    section: sectionStore,
    clip: clipBoxStore,
    colors: () => paint?.colors() ?? [],
    measureLines: () => [
      ...measureLinesOf(parts()?.overlay() ?? null),
      ...tools.markupStore.doc.items.flatMap((i) => viewpointLines(i).flat()),
    ],
    async snapshot() {
      const p = parts();
      const png = await p?.renderer.captureScreenshot();
      if (!p || !png) return undefined;
      const cssWidth = host.viewportPixels().width / (window.devicePixelRatio || 1);
      return canvasSnapshot(png, bakedOverlay(p.overlay()), cssWidth, tools.markupShapes());
    },
    measure: {
      saved() {
        const s = tools.measureStore.saved();
        return s.chains.length + s.faces.length + s.bolts.length > 0 ? s : undefined;
      },
      restore: (saved) => tools.measureStore.restoreState(saved as SavedMeasurements),
    },
    markup: {
      saved() {
        // In the saved view's own form: the view's state is cleaned on the way in, and a shape
        // in the page's form would not survive that.
        const items = tools.markupStore.doc.items;
        return items.length > 0 ? items.map(savedItem) : undefined;
      },
      restore: (items) => tools.markupStore.restore(items),
    },
    page: {
      ...page,
      // The page's own colour layers leave too, not only their hub copies.
      clearLayers() {
        page.clearLayers();
        clearColors();
      },
    },
    animate: () => !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches,
    requestRender: () => host.invalidate(),
  });
}

/** Installs the viewer's saved views unless another viewer has; returns the removal. */
export function installViewerSavedViews(
  host: CanvasHost,
  tools: CanvasTools,
  models: () => readonly OpenModel[],
): () => void {
  if (savedViewHost.peek()) return () => {};
  const colors = startColorLayers(host);
  const mine = viewerSavedViewHost(host, tools, models, colors.paint);
  installSavedViewHost(mine);
  return () => {
    colors.stop();
    if (savedViewHost.peek() === mine) installSavedViewHost(null);
  };
}
