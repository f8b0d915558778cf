// The render options of one frame, from the page's stores: the selection's looks (selected,
// hidden, X-ray, focus, section and clip box), the sun and sky, shadows and the render quality.

import { editStore } from '../../data/edit_store';
import { isolatedIds } from '../../data/stores/isolation';
import { hoveredId, selection } from '../../data/stores/selection';
import { XRAY_ALPHA } from '../../data/stores/xray';
import { theme } from '../../platform/features/theme/state';
import { clashGhostIds } from '../../viewer/clash/focus_looks';
import { clipBoxStore } from '../../viewer/section/clip_box_store';
import { sectionStore } from '../../viewer/section/section_store';
import {
  ClipBoxMembers,
  createFrameSelectionOptions,
  selectionPickOptions,
  type FrameSelectionInput,
} from '../../viewer/selection/frame_options';
import {
  focusIdSet,
  hiddenIdSet,
  trackIdSet,
  xrayIdSet,
} from '../../viewer/selection/frame_inputs';
import { selectedModelIndex } from '../../viewer/selection/targets';
import { shadowOptions, sunEnvironment } from '../../viewer/sun/environment';
import { sunPosition } from '../../viewer/sun/position';
import { sunSite } from '../../panels/georef/page';
import { renderQuality, visualEnhancement } from '../../viewer/sun/render_quality';
import { loadSunSky, type SunSkySettings } from '../../viewer/sun/settings';
import type { Box3, PickOptions, RenderOptions, SceneView } from '../../viewer/types';

// One member cache for the page: the frame and the picks ask for the same box.
const clipMembers = new ClipBoxMembers();

function selectionInput(modelBounds: Box3 | null, scene: SceneView | null): FrameSelectionInput {
  const clip = clipBoxStore.state.peek();
  return {
    selection: selection.peek(),
    selectedModelIndex: selectedModelIndex.peek(),
    hoveredId: hoveredId.peek(),
    hiddenIds: hiddenIdSet.peek(),
    deletedIds: editStore.deletedIds.peek(),
    xrayIds: xrayIdSet.peek(),
    xrayAlpha: XRAY_ALPHA,
    filterIds: isolatedIds.peek(),
    clipBoxIds: scene ? clipMembers.of(clip, scene) : null,
    // A focused clash ghosts all but its two elements, over the page's own focus.
    focusIds: clashGhostIds.peek() ?? focusIdSet.peek(),
    section: sectionStore.state.peek(),
    clip,
    modelBounds,
    theme: theme.peek(),
  };
}

/** Reads every store a frame depends on, so an effect over it redraws on any change. */
export function trackFrameInputs(): void {
  void selection.value;
  void hoveredId.value;
  void selectedModelIndex.value;
  // The id sets by their change counts: the frame takes the sets themselves when it draws.
  trackIdSet('hidden.ids');
  void editStore.deletedIds.value;
  trackIdSet('transparent.ids');
  trackIdSet('focus.ids');
  void clashGhostIds.value;
  void isolatedIds.value;
  void sectionStore.state.value;
  void clipBoxStore.state.value;
  void renderQuality.value;
  void theme.value;
}

/** The hidden and isolated ids (filters and the clip box) a pick skips. */
export function pickOptions(modelBounds: Box3 | null, scene: SceneView | null = null): PickOptions {
  return selectionPickOptions(selectionInput(modelBounds, scene));
}

export interface FrameSources {
  modelBounds(): Box3 | null;
  scene?(): SceneView | null;
  /** The sun and sky as the page's sun store holds them; stored settings otherwise. */
  sun?(): SunSkySettings | null;
}

/** A frame-options source; its memos keep unchanged sets the same objects between frames. */
export function createFrameOptions(sources: FrameSources): () => RenderOptions {
  const looks = createFrameSelectionOptions();
  return () => {
    const sun = sources.sun?.() ?? loadSunSky();
    const position = sun.enabled ? sunPosition(sun, sunSite.peek()) : null;
    const env = sunEnvironment(sun, position?.direction ?? null);
    const shadows = shadowOptions(sun);
    const quality = visualEnhancement(renderQuality.peek());
    return {
      ...looks(selectionInput(sources.modelBounds(), sources.scene?.() ?? null)),
      environment: {
        sky: env.skyEnabled,
        sunDirection: env.sunDirection,
        sunColor: env.sunColor,
        sunIntensity: env.sunIntensity,
        skyColor: env.skyColor,
        groundColor: env.groundColor,
        ambientIntensity: env.ambientIntensity,
        fillIntensity: env.fillIntensity,
        exposure: env.exposure,
        skyColors: env.sky,
      },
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
