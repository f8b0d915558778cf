// Capture and restore of saved views in the web viewer: the camera, the section plane, the clip
// box, the measurements as lines and the page's selection, filters and painted colours, with a
// snapshot of the canvas. The
// canvas is Y up and relative to the scene's frame origin; BCF is Z up and absolute, so every
// point goes through (x, −z, y) plus the origin on the way out and back again on the way in.

import type { BcfAxisSection, BcfClippingPlane, BcfVec, BcfViewpoint } from '../../data/bcf';
import type { Camera } from '../camera/camera';
import { VIEW_ANIMATION_MS } from '../camera/camera';
import { naturalUp, takeCameraPose, toYUp, toZUp } from '../camera/pose';
import type { Vec3 } from '../math/vec3';
import {
  buildSectionPlane,
  positionThrough,
  type SectionAxis,
  type SectionStore,
} from '../section/section_store';
import type { ClipBox, ClipBoxStore } from '../section/clip_box_store';
import type { Box3 } from '../types';
import { captureComponents, restorePlan } from './components';
import {
  boxPlanes,
  sceneClipping,
  sceneFromViewpoint,
  viewpointFromScene,
  type V3,
} from './conversions';
import type { SavedViewHost } from './host';
import type { NativePageDeps } from './native_host';

/** A plane whose normal has no component above this (in magnitude) is not an axis plane. */
const AXIS_COMPONENT = 0.9999;

/** What a saved view keeps of the measurements; the measure store reads and restores it. */
export interface MeasureSnapshot {
  saved(): unknown;
  restore(saved: unknown): void;
}

export interface WebHostDeps {
  /** The canvas's camera; null while no renderer runs. */
  camera(): Camera | null;
  /** The canvas in device pixels. */
  viewport(): { width: number; height: number };
  modelBounds(): Box3 | null;
  /** The scene's frame origin (Y up), added back to every point; zero without one. */
  origin?(): Vec3;
  section: SectionStore;
  /** Without it, views neither keep nor restore a clip box. */
  clip?: Pick<ClipBoxStore, 'state' | 'box' | 'show' | 'disable'> | undefined;
  /** The colours painted over the elements' own: [global id, 0xRRGGBB, alpha 0-255]. */
  colors?(): readonly (readonly [number, number, number])[];
  /** The snapshot as a data URL, labels baked in; undefined when the canvas gave none. */
  snapshot(): Promise<string | undefined>;
  /** The measurements' segments, two points each, in scene coordinates. */
  measureLines(): readonly Vec3[];
  measure?: MeasureSnapshot | undefined;
  /** The sketches a view keeps and brings back. */
  markup?: { saved(): unknown[] | undefined; restore(items: readonly unknown[]): void } | undefined;
  /** Without it, views carry the camera, section and lines only. */
  page?:
    | (Pick<NativePageDeps, 'state' | 'guidOf' | 'idOf' | 'applyComponents'> &
        Partial<Pick<NativePageDeps, 'clearLayers'>>)
    | undefined;
  /** False sets the camera at once. */
  animate(): boolean;
  requestRender(): void;
}

const bcf = (p: readonly number[]): BcfVec => ({ x: p[0]!, y: p[1]!, z: p[2]! });
const arr = (p: BcfVec): Vec3 => [p.x, p.y, p.z];
const plus = (p: Vec3, q: Vec3): Vec3 => [p[0] + q[0], p[1] + q[1], p[2] + q[2]];
const minus = (p: Vec3, q: Vec3): Vec3 => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const times = (p: Vec3, s: number): Vec3 => [p[0] * s, p[1] * s, p[2] * s];
const dot = (p: Vec3, q: Vec3) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];

function centre(b: Box3): Vec3 {
  return [(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2];
}

/** The custom section as one BCF plane: at the bounds' centre projected on it, facing away from
 * what it keeps. Y-up points in; Z-up BCF out. */
export function customSectionPlane(
  section: ReturnType<SectionStore['state']['peek']>,
  bounds: Box3,
  origin: Vec3,
): BcfClippingPlane {
  const plane = buildSectionPlane(section, bounds);
  const c = centre(bounds);
  const onPlane = minus(c, times(plane.normal, dot(plane.normal, c) - plane.distance));
  const direction = times(plane.normal, section.flipped ? 1 : -1);
  return { location: bcf(toZUp(plus(onPlane, origin))), direction: bcf(toZUp(direction)) };
}

const lower = (p: Vec3, q: Vec3): V3 => [
  Math.min(p[0], q[0]),
  Math.min(p[1], q[1]),
  Math.min(p[2], q[2]),
];
const upper = (p: Vec3, q: Vec3): V3 => [
  Math.max(p[0], q[0]),
  Math.max(p[1], q[1]),
  Math.max(p[2], q[2]),
];

/** The clip box (Y up, scene frame) as its six BCF planes, Z up and absolute. */
export function clipBoxPlanes(box: ClipBox, origin: Vec3): BcfClippingPlane[] {
  const a = toZUp(box.min);
  const b = toZUp(box.max);
  return boxPlanes(lower(a, b), upper(a, b), toZUp(origin));
}

const AXES: readonly SectionAxis[] = ['down', 'front', 'side'];

/** A stored axis section, trusted only when every field has its type. */
function axisSection(raw: unknown): BcfAxisSection | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (!AXES.includes(r.axis as SectionAxis)) return null;
  if (typeof r.position !== 'number' || !Number.isFinite(r.position)) return null;
  if (typeof r.enabled !== 'boolean' || typeof r.flipped !== 'boolean') return null;
  return {
    axis: r.axis as SectionAxis,
    position: r.position,
    enabled: r.enabled,
    flipped: r.flipped,
  };
}

/** `plane` is the view's one free plane, [a, b, c, d] Z up with a unit normal, in the scene frame. */
function restoreSection(
  vp: BcfViewpoint,
  deps: WebHostDeps,
  plane: readonly number[] | null | undefined,
): void {
  const store = deps.section;
  const bounds = deps.modelBounds();
  if (plane && bounds) {
    const n: Vec3 = [plane[0]!, plane[1]!, plane[2]!];
    const normal = toYUp(n);
    const tilted = normal.every((c) => Math.abs(c) <= AXIS_COMPONENT);
    if (tilted && store.setCustom(normal)) {
      const at = toYUp(times(n, plane[3]!));
      store.setPosition(positionThrough(at, store.state.peek().custom!, bounds));
      store.setFlipped(false);
      store.setEnabled(true);
      return;
    }
  }
  const axis = axisSection(vp.section);
  if (!axis) {
    store.setEnabled(false);
    return;
  }
  store.setAxis(axis.axis);
  store.setPosition(axis.position);
  store.setFlipped(axis.flipped);
  store.setEnabled(axis.enabled);
}

/** `box` is Z up in the scene frame; without one the clip box goes off. */
function restoreClip(deps: WebHostDeps, box: readonly [V3, V3] | null | undefined): void {
  if (!deps.clip) return;
  if (!box) return deps.clip.disable();
  const a = toYUp(box[0]);
  const b = toYUp(box[1]);
  deps.clip.show({ min: lower(a, b), max: upper(a, b) });
}

export function webSavedViewHost(deps: WebHostDeps): SavedViewHost {
  const originOf = (): Vec3 => deps.origin?.() ?? [0, 0, 0];
  const pose = (camera: Camera) => {
    const taken = takeCameraPose(camera, deps.viewport());
    if (!taken.ok) throw new Error(taken.error);
    return taken.pose;
  };
  return {
    async capture() {
      const camera = deps.camera();
      if (!camera) throw new Error('The viewer has nothing to capture yet');
      const origin = originOf();
      const page = deps.page;
      const state = page?.state();
      const components =
        page && state
          ? captureComponents(
              {
                selected: state.selected,
                // With filters on, what they show is the view; hiding is not kept beside it.
                hidden: state.isolated ? [] : state.hidden,
                isolated: state.isolated,
                colors: deps.colors?.() ?? [],
              },
              page.guidOf,
            )
          : undefined;
      const lines = deps.measureLines().map((p) => toZUp(p) as V3);
      const viewpoint = viewpointFromScene({
        guid: crypto.randomUUID(),
        scene: { camera: pose(camera), origin: toZUp(origin), lines },
        components,
      });
      const section = deps.section.state.peek();
      const bounds = deps.modelBounds();
      const planes: BcfClippingPlane[] = [];
      if (section.enabled && section.custom && bounds)
        planes.push(customSectionPlane(section, bounds, origin));
      else if (section.enabled)
        viewpoint.section = {
          axis: section.axis,
          position: section.position,
          enabled: true,
          flipped: section.flipped,
        };
      const box = deps.clip?.state.peek().enabled ? deps.clip.box() : null;
      if (box) planes.push(...clipBoxPlanes(box, origin));
      if (planes.length) viewpoint.clippingPlanes = planes;
      const snapshot = await deps.snapshot();
      if (snapshot) viewpoint.snapshot = snapshot;
      const measure = deps.measure?.saved();
      const markup = deps.markup?.saved();
      const appState = { ...(measure ? { measure } : {}), ...(markup ? { markup } : {}) };
      return Object.keys(appState).length > 0 ? { viewpoint, appState } : { viewpoint };
    },
    async restore(view) {
      const camera = deps.camera();
      if (!camera) throw new Error('The viewer has nothing to restore into yet');
      const origin = originOf();
      const vp = view.viewpoint;
      // The web viewer reads the planes itself; the camera's checks are the shared ones.
      const { scene } = sceneFromViewpoint(
        { ...vp, clippingPlanes: undefined },
        { camera: pose(camera), origin: toZUp(origin) },
      );
      // Bad planes or a bad colour fail here, before anything on screen has changed.
      const clipping = sceneClipping(vp.clippingPlanes ?? [], toZUp(origin));
      const page = deps.page;
      const plan = page ? restorePlan(vp.components, page.idOf) : null;
      const eye = toYUp(scene.camera.eye);
      const target = toYUp(scene.camera.target);
      const saved = (vp.perspectiveCamera ?? vp.orthogonalCamera)!.cameraUpVector;
      const upZ = arr(saved);
      const up =
        Math.hypot(...upZ) > 1e-9
          ? times(toYUp(upZ), 1 / Math.hypot(...upZ))
          : naturalUp(scene.camera.eye, scene.camera.target);
      camera.stopAnimation();
      camera.setOrbitCenter(null);
      camera.setProjectionMode(scene.camera.projection);
      const ortho = vp.perspectiveCamera ? undefined : vp.orthogonalCamera;
      camera.animateTo(
        {
          position: eye,
          target,
          up,
          ...(ortho ? { orthoSize: ortho.viewToWorldScale / 2 } : {}),
        },
        deps.animate() ? VIEW_ANIMATION_MS : 0,
      );
      restoreSection(vp, deps, clipping.plane);
      restoreClip(deps, clipping.clipBox);
      if (page && plan) {
        page.clearLayers?.();
        page.applyComponents(plan, view.title || 'View');
      }
      const appState = view.appState as { measure?: unknown; markup?: unknown } | undefined;
      if (appState?.measure !== undefined) deps.measure?.restore(appState.measure);
      if (Array.isArray(appState?.markup)) deps.markup?.restore(appState.markup);
      deps.requestRender();
    },
  };
}
