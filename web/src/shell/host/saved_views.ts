// The web viewer's side of saved views: the canvas's camera, section, measurements and snapshot,
// and the page's selection and filters, behind the panel's saved-view interface.

import type { Vec3 } from '../../viewer/math/vec3';
import type { LineStyle, OverlayModel } from '../../viewer/measure/overlay_model';
import type { SavedMeasurements } from '../../viewer/measure/store';
import { installSavedViewHost, savedViewHost } from '../../viewer/saved_view/host';
import { pageDeps } from '../../viewer/saved_view/native_page';
import { bakedOverlay, canvasSnapshot } from '../../viewer/saved_view/snapshot';
import { webSavedViewHost } from '../../viewer/saved_view/web_host';
import type { SavedViewHost } from '../../viewer/saved_view/host';
import { sectionStore } from '../../viewer/section/section_store';
import type { CanvasHost } from './canvas_host';
import type { CanvasTools } from './canvas_tools';
import type { OpenModel } from './models';
import { sceneOrigin } from './world_coords';

// The measurements' own segments; previews, boxes and snapping aids are not part of a view, and
// the xyz legs are read from their diagonal.
const KEPT: ReadonlySet<LineStyle> = new Set<LineStyle>(['line', 'selected', 'guide']);

/** The segments of the overlay a view keeps as lines, two points each. */
export function measureLinesOf(model: Pick<OverlayModel, 'lines'> | null): Vec3[] {
  const out: Vec3[] = [];
  for (const [style, points] of model?.lines ?? []) if (KEPT.has(style)) out.push(...points);
  return out;
}

export function viewerSavedViewHost(
  host: CanvasHost,
  tools: CanvasTools,
  models: () => readonly OpenModel[],
): SavedViewHost {
  const parts = () => tools.savedViewParts();
  return webSavedViewHost({
    camera: () => parts()?.camera ?? null,
    viewport: () => host.viewportPixels(),
    modelBounds: () => host.modelBounds(),
    origin: () => [...sceneOrigin(models())] as Vec3,
    section: sectionStore,
    measureLines: () => measureLinesOf(parts()?.overlay() ?? null),
    async snapshot() {
      const p = parts();
      const png = await p?.renderer.captureScreenshot();
      if (!p || !png) return undefined;
      const cssWidth = host.viewportPixels().width / (window.devicePixelRatio || 1);
      return canvasSnapshot(png, bakedOverlay(p.overlay()), cssWidth);
    },
    measure: {
      saved() {
        const s = tools.measureStore.saved();
        return s.chains.length + s.faces.length + s.bolts.length > 0 ? s : undefined;
      },
      restore: (saved) => tools.measureStore.restoreState(saved as SavedMeasurements),
    },
    page: pageDeps(),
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
  const mine = viewerSavedViewHost(host, tools, models);
  installSavedViewHost(mine);
  return () => {
    if (savedViewHost.peek() === mine) installSavedViewHost(null);
  };
}
