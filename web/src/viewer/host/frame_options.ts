// The render options of one frame, from the page's stores: the selection's looks (selected,
// hidden, X-ray, focus, section and clip box), the sun and sky, shadows and the render quality.

import { hoveredId, selection } from '../../data/stores/selection';
import { XRAY_ALPHA } from '../../data/stores/xray';
import { theme } from '../../features/theme/state';
import { clipBoxStore } from '../section/clip_box_store';
import { sectionStore } from '../section/section_store';
import {
  createFrameSelectionOptions,
  selectionPickOptions,
  type FrameSelectionInput,
} from '../selection/frame_options';
import { focusIdSet, hiddenIdSet, xrayIdSet } from '../selection/frame_inputs';
import { selectedModelIndex } from '../selection/targets';
import { shadowOptions, sunEnvironment } from '../sun/environment';
import { sunPosition } from '../sun/position';
import { renderQuality, visualEnhancement } from '../sun/render_quality';
import { loadSunSky } from '../sun/settings';
import type { Box3, PickOptions, RenderOptions } from '../types';

function selectionInput(modelBounds: Box3 | null): FrameSelectionInput {
  return {
    selection: selection.peek(),
    selectedModelIndex: selectedModelIndex.peek(),
    hoveredId: hoveredId.peek(),
    hiddenIds: hiddenIdSet.peek(),
    xrayIds: xrayIdSet.peek(),
    xrayAlpha: XRAY_ALPHA,
    filterIds: null,
    clipBoxIds: null,
    focusIds: focusIdSet.peek(),
    section: sectionStore.state.peek(),
    clip: clipBoxStore.state.peek(),
    modelBounds,
    theme: theme.peek(),
  };
}

/** Reads every store a frame depends on, so an effect over it redraws on any change. */
export function trackFrameInputs(): void {
  void selection.value;
  void hoveredId.value;
  void selectedModelIndex.value;
  void hiddenIdSet.value;
  void xrayIdSet.value;
  void focusIdSet.value;
  void sectionStore.state.value;
  void clipBoxStore.state.value;
  void renderQuality.value;
  void theme.value;
}

/** The hidden and isolated ids a click pick skips. */
export function pickOptions(modelBounds: Box3 | null): PickOptions {
  return selectionPickOptions(selectionInput(modelBounds));
}

/** A frame-options source; its memos keep unchanged sets the same objects between frames. */
export function createFrameOptions(modelBounds: () => Box3 | null): () => RenderOptions {
  const looks = createFrameSelectionOptions();
  return () => {
    const sun = loadSunSky();
    const position = sun.enabled ? sunPosition(sun, null) : null;
    const env = sunEnvironment(sun, position?.direction ?? null);
    const shadows = shadowOptions(sun);
    const quality = visualEnhancement(renderQuality.peek());
    return {
      ...looks(selectionInput(modelBounds())),
      environment: { sky: env.skyEnabled, sunDirection: env.sunDirection },
      ...(shadows ? { sunShadows: shadows } : {}),
      visualEnhancement: {
        enabled: quality.separationLines || quality.contactShading !== 'off',
        separationLines: {
          enabled: quality.separationLines,
          quality: quality.quality,
          intensity: quality.intensity,
        },
        contactShading: { quality: quality.contactShading },
      },
    };
  };
}
