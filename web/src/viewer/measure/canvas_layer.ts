// Ties the measuring overlay to the camera: each drawing projects the store's items through the
// current view and hands the result to the overlay view. The canvas calls `draw` when the store
// or the snap marker changes and on every frame while anything is shown, so labels follow the
// camera; the pick shapes of the last drawing serve the picking of measurements.

import { effect, untracked } from '@preact/signals';
import type { Vec3 } from '../math/vec3';
import type { ProjectionMode } from '../types';
import { buildOverlay, type OverlayModel } from './overlay_model';
import type { PickShape, Point2 } from './overlay_pick';
import type { MeasureOverlayView } from './overlay_view';
import type { MeasureStore } from './store';
import type { MeasureTool } from './tool';
import type { UnitSystem } from './units';

/** What the overlay needs of the camera (the renderer's camera has all of it). */
export interface OverlayCamera {
  getPosition(): Vec3;
  getProjectionMode(): ProjectionMode;
  getOrthoSize(): number;
  projectToScreen(p: Vec3, width: number, height: number): { x: number; y: number } | null;
}

export interface MeasureLayerDeps {
  store: MeasureStore;
  tool: MeasureTool;
  view: MeasureOverlayView;
  camera: OverlayCamera;
  /** CSS size of the canvas. */
  size(): { width: number; height: number };
  unitSystem(): UnitSystem;
  entityVertices?(id: number): readonly Vec3[];
}

export class MeasureLayer {
  private shapes: readonly PickShape[] = [];
  private last: OverlayModel | null = null;

  constructor(private readonly deps: MeasureLayerDeps) {}

  /** The pick shapes of the last drawing. */
  get pickShapes(): readonly PickShape[] {
    return this.shapes;
  }

  /** True while the overlay has something to show (the canvas keeps drawing it each frame). */
  get visible(): boolean {
    const s = this.deps.store.state.value;
    return s.active || s.chains.length + s.faces.length + s.bolts.length + s.dimBoxes.length > 0;
  }

  project(p: Vec3): Point2 | null {
    const { width, height } = this.deps.size();
    const s = this.deps.camera.projectToScreen(p, width, height);
    return s ? [s.x, s.y] : null;
  }

  draw(): OverlayModel | null {
    if (!this.visible) {
      if (this.last) this.deps.view.clear();
      this.last = null;
      this.shapes = [];
      return null;
    }
    const cam = this.deps.camera;
    const tool = this.deps.tool;
    const snap = tool.snap.value;
    const lock = tool.edgeLock;
    const model = buildOverlay(
      this.deps.store.state.value,
      {
        project: (p) => this.project(p),
        eye: cam.getPosition(),
        orthographic: cam.getProjectionMode() === 'orthographic',
        halfHeight: cam.getOrthoSize(),
        system: this.deps.unitSystem(),
        ...(this.deps.entityVertices ? { entityVertices: this.deps.entityVertices } : {}),
      },
      snap
        ? {
            point: snap.point,
            kind: snap.kind,
            axis: snap.axis,
            axisFrom: snap.axisFrom,
            lockedEdge: lock.edge,
          }
        : null,
    );
    this.deps.view.render(model);
    this.shapes = model.pick;
    this.last = model;
    return model;
  }

  /** Draws again whenever the store or the snap marker changes; returns the stop function. */
  follow(): () => void {
    return effect(() => {
      void this.deps.store.state.value;
      void this.deps.tool.snap.value;
      untracked(() => this.draw());
    });
  }
}
