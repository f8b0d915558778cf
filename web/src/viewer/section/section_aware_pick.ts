// Picking through cut geometry: with a section plane or a clip box on, what the pointer seems to
// touch may be a part that is cut away. The ray walks on past such hits, so orbit pivots and the
// section preview land on the geometry that is actually drawn.

import type { Box3, Ray, RayHit, RenderCamera } from '../types';
import { add, scale } from '../math/vec3';
import { effectiveBox, insideBox, type ClipBox, type ClipBoxState } from './clip_box_store';
import {
  buildSectionPlane,
  keptBySection,
  type SectionPlane,
  type SectionState,
} from './section_store';

/** How far past a cut-away hit the ray starts again, in metres. */
export const STEP_PAST_HIT = 0.001;
/** Hits examined before giving up. */
export const MAX_CUT_HITS = 32;

export interface CutState {
  plane: SectionPlane | null;
  box: ClipBox | null;
}

/** True when the point is drawn: kept by the plane (within 1e-6) and inside the box (1e-4). */
export function keptByCut(p: RayHit['point'], cut: CutState): boolean {
  if (cut.plane !== null && !keptBySection(p, cut.plane, 1e-6)) return false;
  return cut.box === null || insideBox(p, cut.box, 1e-4);
}

/**
 * The first hit of `ray` that the cut keeps. `cast` honours hidden and isolated elements but not
 * the cut. The hit's distance is measured from the ray's own origin.
 */
export function sectionAwarePick(
  ray: Ray,
  cast: (ray: Ray, maxDistance: number) => RayHit | null,
  cut: CutState,
  maxDistance = Infinity,
): RayHit | null {
  let origin = ray.origin;
  let travelled = 0;
  for (let i = 0; i < MAX_CUT_HITS; i++) {
    const hit = cast({ origin, direction: ray.direction }, maxDistance - travelled);
    if (hit === null) return null;
    if (keptByCut(hit.point, cut)) return { ...hit, distance: travelled + hit.distance };
    travelled += hit.distance + STEP_PAST_HIT;
    if (travelled >= maxDistance) return null;
    origin = add(hit.point, scale(ray.direction, STEP_PAST_HIT));
  }
  return null;
}

/** The cut the stores describe: the plane while the section is on, the box while it is on. */
export function cutStateOf(
  section: SectionState,
  clip: ClipBoxState,
  bounds: Box3 | null,
): CutState {
  return {
    plane: section.enabled && bounds !== null ? buildSectionPlane(section, bounds) : null,
    box: clip.enabled ? effectiveBox(clip) : null,
  };
}

/** The section-aware hit under a CSS pixel of the canvas (orbit pivots, the section preview). */
export function sectionAwarePickAt(
  x: number,
  y: number,
  camera: RenderCamera,
  viewport: { width: number; height: number },
  cast: (ray: Ray, maxDistance: number) => RayHit | null,
  cut: CutState,
): RayHit | null {
  const ray = camera.unprojectToRay(x, y, viewport.width, viewport.height);
  return sectionAwarePick(ray, cast, cut);
}
