// The render options of one frame, from the page's stores: what is hidden, isolated and
// selected, the sun and sky, shadows and the render quality.

import { hubIdSet } from '../../shell/hub_keys';
import { isolatedIds } from '../../data/stores/isolation';
import { selectedIds, selection } from '../../data/stores/selection';
import { sunEnvironment, shadowOptions } from '../sun/environment';
import { sunPosition } from '../sun/position';
import { loadRenderQuality, visualEnhancement } from '../sun/render_quality';
import { loadSunSky } from '../sun/settings';
import type { RenderOptions } from '../types';

export function frameOptions(): RenderOptions {
  const sun = loadSunSky();
  const position = sun.enabled ? sunPosition(sun, null) : null;
  const env = sunEnvironment(sun, position?.direction ?? null);
  const shadows = shadowOptions(sun);
  const quality = visualEnhancement(loadRenderQuality());
  const s = selection.peek();
  return {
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
    selectedId: s.selectedId,
    selectedIds: new Set(selectedIds(s)),
    hiddenIds: new Set(hubIdSet('hidden.ids')),
    isolatedIds: isolatedIds.peek(),
  };
}
