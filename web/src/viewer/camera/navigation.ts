// Turns mouse, wheel, touch and key events on the canvas into camera moves and view actions. The
// controller knows nothing of the renderer, the tools or the stores: everything it needs comes
// through `NavigationDeps`, so the host decides what a click selects or which pick is
// section-aware, and the tests drive it with plain DOM events.

import { matchKey, type KeyOverrides } from '../../platform/bindings/key_bindings';
import {
  modifierState,
  mouseBindings,
  type DragAction,
  type MouseBindings,
  type MouseButton,
} from '../../platform/bindings/mouse_bindings';
import { add, distance, dot, scale, sub, type Vec3 } from '../math/vec3';
import type { Box3 } from '../types';
import { boxCenter, isValidBox } from './box';
import { toNdc, type Camera } from './camera';
import { hoverOutlineSetting, surfaceZoomSetting } from './settings';

export interface HoverTarget {
  id: number;
  modelIndex: number;
}

export type NavigationMode = 'orbit' | 'pan' | 'marquee';

export interface PressInfo {
  button: number;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

/** A tool that may take a press before the camera does (marquee selection, markup strokes). */
export interface PointerHooks {
  /** True when the tool takes this press; it then gets the moves and the release. */
  press(x: number, y: number, info: PressInfo): boolean;
  move(x: number, y: number): void;
  release(x: number, y: number): void;
  /** The pointer left the canvas mid-gesture. */
  cancel(): void;
}

export interface MarkupHooks extends PointerHooks {
  /** True while a markup tool is drawing (the middle button then orbits). */
  isDrawing?(): boolean;
  /** True when the double click hit markup and was handled there. */
  doubleClick?(x: number, y: number): boolean;
}

export interface NavigationDeps {
  camera: Camera;
  requestRender(): void;
  /** CSS size of the canvas. */
  canvasSize(): { width: number; height: number };
  /** The scene surface under a CSS pixel, or null. The host says null while its ray-cast caches
   * are cold or the scene is marked slow (a cast then would stall the drag), and passes over what
   * a section or clip box cuts away. */
  pickSurface(x: number, y: number): Vec3 | null;
  /** An orbit centre another feature asked for. */
  focusPivot(): Vec3 | null;
  selectionCenter(): Vec3 | null;
  modelBounds(): Box3 | null;
  /** A press released without moving: section pick, measurement or selection, as the host's
   * tools decide. */
  onClick(x: number, y: number, mods: { ctrl: boolean; shift: boolean }): void;
  onDoubleClick(x: number, y: number): void;
  /** A right press released without moving, outside measuring and walking: the canvas menu. */
  onContextClick?(x: number, y: number): void;
  runAction(actionId: string): void;
  isWalking(): boolean;
  measureActive(): boolean;
  /** The context menu while measuring ends the measurement chain. */
  finishMeasure?(): void;
  hover?(x: number, y: number): Promise<HoverTarget | null>;
  onHover?(target: HoverTarget | null): void;
  navigationMode?(): NavigationMode;
  /** True while the settings capture a new key chord. */
  chordCaptureActive?(): boolean;
  marquee?: PointerHooks;
  markup?: MarkupHooks;
  /** Where the orbit marker goes (CSS pixels), or null to hide it. */
  onOrbitMarker?(at: { x: number; y: number } | null): void;
  /** A drag started (true) or ended (false): the renderer may draw lighter meanwhile. */
  onInteractionChange?(active: boolean): void;
  mouseBindings?(): MouseBindings;
  keyOverrides?(): KeyOverrides;
  surfaceZoomEnabled?(): boolean;
  hoverOutlineEnabled?(): boolean;
  now?(): number;
}

/** Pointer travel before a press becomes a drag, in CSS pixels. */
export const DRAG_THRESHOLD_PX = 4;
const ALT_DRAG_SCALE = 0.3;
const WHEEL_SCALE = 0.5;
const WHEEL_ALT_SCALE = 0.15;
const WHEEL_LINE_PX = 16;
const WHEEL_PAGE_FALLBACK_PX = 800;
const WHEEL_CLAMP = 100;
const HOVER_INTERVAL_MS = 50;
const SURFACE_REUSE_MS = 400;

const BUTTONS: readonly MouseButton[] = ['left', 'middle', 'right'];
const CURSORS: Record<DragAction, string> = {
  orbit: 'grabbing',
  pan: 'move',
  zoom: 'ns-resize',
  none: '',
};

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

type Drag =
  | { kind: 'tool'; hooks: PointerHooks }
  | {
      kind: 'camera';
      action: DragAction;
      button: number;
      startX: number;
      startY: number;
      lastX: number;
      lastY: number;
      moved: boolean;
      ctrl: boolean;
      shift: boolean;
    };

type TouchGesture =
  | { kind: 'markup' }
  | { kind: 'one'; startX: number; startY: number; lastX: number; lastY: number; moved: boolean }
  | { kind: 'two'; dist: number; midX: number; midY: number };

interface SurfaceCache {
  point: Vec3;
  x: number;
  y: number;
  at: number;
  position: Vec3;
  target: Vec3;
}

const NON_TEXT_INPUTS = new Set([
  'button',
  'checkbox',
  'color',
  'file',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);

/** True when keys typed now go into a text field. */
export function isTextEntry(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag === 'input') return !NON_TEXT_INPUTS.has((el as HTMLInputElement).type.toLowerCase());
  return el.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** How far a pixel of pan moves in orthographic view relative to the same pan in perspective. */
export function orthoPanFactor(camera: Camera): number {
  if (camera.getProjectionMode() !== 'orthographic') return 1;
  const d = camera.getDistance();
  if (!(d > 0)) return 1;
  return camera.getOrthoSize() / Math.tan(camera.getFOV() / 2) / d;
}

/** The wheel delta in pixels: line and page modes scaled, clamped to ±100. */
export function wheelDelta(
  e: Pick<WheelEvent, 'deltaX' | 'deltaY' | 'deltaMode'>,
  canvasHeight: number,
): number {
  let delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
  if (!Number.isFinite(delta)) return 0;
  if (e.deltaMode === 1) delta *= WHEEL_LINE_PX;
  else if (e.deltaMode === 2) delta *= canvasHeight > 0 ? canvasHeight : WHEEL_PAGE_FALLBACK_PX;
  return clamp(delta, -WHEEL_CLAMP, WHEEL_CLAMP);
}

export class NavigationController {
  private canvas: HTMLElement | null = null;
  private win: Window | null = null;
  private drag: Drag | null = null;
  private touch: TouchGesture | null = null;
  private surface: SurfaceCache | null = null;
  private hoverPos: { x: number; y: number } | null = null;
  private hoverInFlight = false;
  private hoverDirty = false;
  private hoverGeneration = 0;
  private lastHoverAt = Number.NEGATIVE_INFINITY;
  private hoverTimer: ReturnType<typeof setTimeout> | null = null;
  private hovered = false;
  private readonly listeners: [EventTarget, string, EventListener, AddEventListenerOptions][] = [];

  constructor(private readonly deps: NavigationDeps) {}

  attach(canvas: HTMLElement): void {
    this.detach();
    this.canvas = canvas;
    this.win = canvas.ownerDocument.defaultView;
    const on = <E extends Event>(
      target: EventTarget,
      type: string,
      fn: (e: E) => void,
      options: AddEventListenerOptions = {},
    ) => {
      const listener = fn as unknown as EventListener;
      target.addEventListener(type, listener, options);
      this.listeners.push([target, type, listener, options]);
    };
    on<MouseEvent>(canvas, 'mousedown', (e) => this.onMouseDown(e));
    on<MouseEvent>(canvas, 'mousemove', (e) => this.onMouseMove(e));
    on<MouseEvent>(canvas, 'mouseup', (e) => this.onMouseUp(e));
    on<MouseEvent>(canvas, 'mouseleave', () => this.onLeave());
    on<MouseEvent>(canvas, 'dblclick', (e) => this.onDoubleClick(e));
    on<MouseEvent>(canvas, 'contextmenu', (e) => this.onContextMenu(e));
    on<WheelEvent>(canvas, 'wheel', (e) => this.onWheel(e), { passive: false });
    on<TouchEvent>(canvas, 'touchstart', (e) => this.onTouchStart(e), { passive: false });
    on<TouchEvent>(canvas, 'touchmove', (e) => this.onTouchMove(e), { passive: false });
    on<TouchEvent>(canvas, 'touchend', (e) => this.onTouchEnd(e), { passive: false });
    on<TouchEvent>(canvas, 'touchcancel', () => this.endTouch());
    // Bubbling on the window: handlers of focused elements see the key first and may consume it.
    if (this.win) on<KeyboardEvent>(this.win, 'keydown', (e) => this.onKeyDown(e));
  }

  detach(): void {
    for (const [target, type, listener, options] of this.listeners)
      target.removeEventListener(type, listener, options);
    this.listeners.length = 0;
    if (this.canvas) this.endDrag();
    this.clearHover();
    this.touch = null;
    this.canvas = null;
    this.win = null;
  }

  /** True while a camera drag or touch gesture is under way. */
  isInteracting(): boolean {
    return (this.drag?.kind === 'camera' && this.drag.moved) || this.touch !== null;
  }

  // -------------------------------------------------------------------------------------------
  // Helpers

  private local(e: { clientX: number; clientY: number }): { x: number; y: number } {
    const r = this.canvas!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  private size(): { width: number; height: number } {
    return this.deps.canvasSize();
  }

  private ndc(x: number, y: number) {
    const { width, height } = this.size();
    return toNdc(x, y, width, height);
  }

  private bindings(): MouseBindings {
    return (this.deps.mouseBindings ?? mouseBindings)();
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  private setCursor(cursor: string): void {
    if (this.canvas) this.canvas.style.cursor = cursor;
  }

  /** The orbit centre for a press at (x, y): the surface there, then what other features ask
   * for, then the model, then a point on the cursor ray about as deep as the target. */
  private placePivot(x: number, y: number): void {
    const { camera } = this.deps;
    const bounds = this.deps.modelBounds() ?? camera.getOrbitAnchorBounds();
    let pivot =
      this.deps.pickSurface(x, y) ??
      this.deps.focusPivot() ??
      this.deps.selectionCenter() ??
      (isValidBox(bounds) ? boxCenter(bounds) : null);
    if (pivot === null) {
      const { width, height } = this.size();
      const ray = camera.unprojectToRay(x, y, width, height);
      const depth = Math.max(1, dot(sub(camera.getTarget(), ray.origin), ray.direction));
      pivot = add(ray.origin, scale(ray.direction, depth));
    }
    camera.setOrbitCenter(pivot);
  }

  private showOrbitMarker(): void {
    const pivot = this.deps.camera.getOrbitCenter();
    if (!this.deps.onOrbitMarker) return;
    if (!pivot) {
      this.deps.onOrbitMarker(null);
      return;
    }
    const { width, height } = this.size();
    const at = this.deps.camera.projectToScreen(pivot, width, height);
    const inside = at !== null && at.x >= 0 && at.y >= 0 && at.x <= width && at.y <= height;
    this.deps.onOrbitMarker(inside ? at : null);
  }

  private moved(): void {
    this.deps.requestRender();
  }

  // -------------------------------------------------------------------------------------------
  // Mouse

  private onMouseDown(e: MouseEvent): void {
    // A second button during a drag belongs to that drag.
    if (this.drag || e.button < 0 || e.button > 2) return;
    const { x, y } = this.local(e);
    const info: PressInfo = {
      button: e.button,
      ctrl: e.ctrlKey || e.metaKey,
      shift: e.shiftKey,
      alt: e.altKey,
    };
    const mode = this.deps.navigationMode?.() ?? 'orbit';
    const marquee = this.deps.marquee;
    if (mode === 'marquee' && e.button === 0 && !this.deps.measureActive() && marquee) {
      if (marquee.press(x, y, info)) {
        this.drag = { kind: 'tool', hooks: marquee };
        return;
      }
    }
    const markup = this.deps.markup;
    if (markup?.press(x, y, info)) {
      this.drag = { kind: 'tool', hooks: markup };
      return;
    }
    const button = BUTTONS[e.button]!;
    let action = this.bindings().drag[button][modifierState(e)];
    if (button === 'middle' && (mode === 'marquee' || markup?.isDrawing?.() === true))
      action = 'orbit';
    if (button === 'left' && mode === 'pan' && action === 'orbit') action = 'pan';
    // Walking owns the camera; a press there can still click.
    if (this.deps.isWalking()) action = 'none';
    if (action === 'orbit') this.placePivot(x, y);
    this.drag = {
      kind: 'camera',
      action,
      button: e.button,
      startX: x,
      startY: y,
      lastX: x,
      lastY: y,
      moved: false,
      ctrl: info.ctrl,
      shift: info.shift,
    };
  }

  private onMouseMove(e: MouseEvent): void {
    const { x, y } = this.local(e);
    const drag = this.drag;
    if (drag?.kind === 'tool') {
      drag.hooks.move(x, y);
      return;
    }
    if (!drag) {
      this.scheduleHover(x, y);
      return;
    }
    if (!drag.moved) {
      if (Math.hypot(x - drag.startX, y - drag.startY) <= DRAG_THRESHOLD_PX) return;
      drag.moved = true;
      if (drag.action !== 'none') {
        this.setCursor(CURSORS[drag.action]);
        this.clearHover();
        this.deps.onInteractionChange?.(true);
        if (drag.action === 'orbit') this.showOrbitMarker();
      }
    }
    const s = e.altKey ? ALT_DRAG_SCALE : 1;
    const dx = (x - drag.lastX) * s;
    const dy = (y - drag.lastY) * s;
    drag.lastX = x;
    drag.lastY = y;
    const { camera } = this.deps;
    let changed = false;
    switch (drag.action) {
      case 'orbit':
        changed = camera.orbit(dx, dy);
        if (changed) this.showOrbitMarker();
        break;
      case 'pan': {
        const f = orthoPanFactor(camera);
        changed = camera.pan(dx * f, dy * f);
        break;
      }
      case 'zoom':
        changed = camera.zoom(
          clamp(dy * 1.5, -WHEEL_CLAMP, WHEEL_CLAMP),
          this.ndc(drag.startX, drag.startY),
        );
        break;
      case 'none':
        break;
    }
    if (changed) this.moved();
  }

  private onMouseUp(e: MouseEvent): void {
    const drag = this.drag;
    if (!drag) return;
    const { x, y } = this.local(e);
    if (drag.kind === 'tool') {
      this.drag = null;
      drag.hooks.release(x, y);
      return;
    }
    if (e.button !== drag.button) return;
    if (!drag.moved) {
      this.drag = null;
      if (drag.button === 0) this.deps.onClick(x, y, { ctrl: drag.ctrl, shift: drag.shift });
      else if (drag.button === 2 && !this.deps.measureActive() && !this.deps.isWalking())
        this.deps.onContextClick?.(x, y);
      return;
    }
    this.endDrag();
  }

  /** Ends any gesture in progress without a click. */
  private endDrag(): void {
    const drag = this.drag;
    this.drag = null;
    if (!drag) return;
    if (drag.kind === 'tool') {
      drag.hooks.cancel();
      return;
    }
    if (drag.moved && drag.action !== 'none') {
      this.setCursor('');
      this.deps.onOrbitMarker?.(null);
      this.deps.onInteractionChange?.(false);
    }
  }

  private onLeave(): void {
    this.endDrag();
    this.clearHover();
  }

  private onDoubleClick(e: MouseEvent): void {
    if (this.deps.measureActive()) return;
    const { x, y } = this.local(e);
    if (this.deps.markup?.doubleClick?.(x, y) === true) return;
    this.deps.onDoubleClick(x, y);
  }

  private onContextMenu(e: MouseEvent): void {
    e.preventDefault();
    if (this.deps.measureActive()) this.deps.finishMeasure?.();
  }

  // -------------------------------------------------------------------------------------------
  // Wheel

  private onWheel(e: WheelEvent): void {
    e.preventDefault();
    if (this.deps.isWalking()) return;
    const { width, height } = this.size();
    const delta = wheelDelta(e, height);
    if (delta === 0) return;
    const { camera } = this.deps;
    const k = e.altKey ? WHEEL_ALT_SCALE : WHEEL_SCALE;
    const step = delta * k;
    const action = this.bindings().wheel[modifierState(e)];
    const f = orthoPanFactor(camera);
    let changed = false;
    switch (action) {
      case 'zoom': {
        const { x, y } = this.local(e);
        const surface = this.surfacePointFor(x, y, step);
        changed = camera.zoom(step, toNdc(x, y, width, height), surface);
        if (surface && this.surface) {
          this.surface.position = camera.getPosition();
          this.surface.target = camera.getTarget();
        }
        break;
      }
      case 'panV':
        changed = camera.pan(0, step * f);
        break;
      case 'panH':
        changed = camera.pan(step * f, 0);
        break;
      case 'orbitH':
        changed = camera.orbit(step, 0);
        break;
      case 'orbitV':
        changed = camera.orbit(0, step);
        break;
      case 'none':
        break;
    }
    if (changed) this.moved();
  }

  /** The surface point a zoom-in step approaches: cast once, then reused while the pointer and
   * the camera stay where the last step left them, for up to 400 ms between steps. */
  private surfacePointFor(x: number, y: number, step: number): Vec3 | null {
    const enabled = (this.deps.surfaceZoomEnabled ?? (() => surfaceZoomSetting.get()))();
    const { camera } = this.deps;
    if (!enabled || step >= 0 || camera.getProjectionMode() !== 'perspective') {
      this.surface = null;
      return null;
    }
    const now = this.now();
    const c = this.surface;
    if (
      c &&
      c.x === x &&
      c.y === y &&
      now - c.at <= SURFACE_REUSE_MS &&
      distance(c.position, camera.getPosition()) === 0 &&
      distance(c.target, camera.getTarget()) === 0
    ) {
      c.at = now;
      return c.point;
    }
    const point = this.deps.pickSurface(x, y);
    this.surface = point
      ? { point, x, y, at: now, position: camera.getPosition(), target: camera.getTarget() }
      : null;
    return point;
  }

  // -------------------------------------------------------------------------------------------
  // Touch

  private touchPoints(list: TouchList): { x: number; y: number }[] {
    const out: { x: number; y: number }[] = [];
    for (let i = 0; i < list.length; i++) out.push(this.local(list[i]!));
    return out;
  }

  private onTouchStart(e: TouchEvent): void {
    e.preventDefault();
    const pts = this.touchPoints(e.touches);
    if (pts.length === 1) {
      const p = pts[0]!;
      const info: PressInfo = { button: 0, ctrl: false, shift: false, alt: false };
      if (this.deps.markup?.press(p.x, p.y, info)) {
        this.touch = { kind: 'markup' };
        return;
      }
      if (!this.deps.isWalking()) this.placePivot(p.x, p.y);
      this.touch = { kind: 'one', startX: p.x, startY: p.y, lastX: p.x, lastY: p.y, moved: false };
      return;
    }
    if (pts.length >= 2) {
      if (this.touch?.kind === 'markup') this.deps.markup?.cancel();
      const [a, b] = [pts[0]!, pts[1]!];
      this.touch = {
        kind: 'two',
        dist: Math.hypot(a.x - b.x, a.y - b.y),
        midX: (a.x + b.x) / 2,
        midY: (a.y + b.y) / 2,
      };
      this.deps.onInteractionChange?.(true);
    }
  }

  private onTouchMove(e: TouchEvent): void {
    e.preventDefault();
    const g = this.touch;
    if (!g) return;
    const pts = this.touchPoints(e.touches);
    const { camera } = this.deps;
    if (g.kind === 'markup') {
      if (pts[0]) this.deps.markup?.move(pts[0].x, pts[0].y);
      return;
    }
    if (this.deps.isWalking()) return;
    if (g.kind === 'one' && pts.length >= 1) {
      const p = pts[0]!;
      if (!g.moved) {
        if (Math.hypot(p.x - g.startX, p.y - g.startY) <= DRAG_THRESHOLD_PX) return;
        g.moved = true;
        this.deps.onInteractionChange?.(true);
      }
      const changed = camera.orbit(p.x - g.lastX, p.y - g.lastY);
      g.lastX = p.x;
      g.lastY = p.y;
      if (changed) this.moved();
      return;
    }
    if (g.kind === 'two' && pts.length >= 2) {
      const [a, b] = [pts[0]!, pts[1]!];
      const dist = Math.hypot(a.x - b.x, a.y - b.y);
      const midX = (a.x + b.x) / 2;
      const midY = (a.y + b.y) / 2;
      // Fingers moving apart zoom in.
      const step = clamp(-(dist - g.dist) / 2, -WHEEL_CLAMP, WHEEL_CLAMP);
      let changed = step !== 0 && camera.zoom(step, this.ndc(midX, midY));
      const f = orthoPanFactor(camera);
      const dx = (midX - g.midX) * f;
      const dy = (midY - g.midY) * f;
      if (dx !== 0 || dy !== 0) changed = camera.pan(dx, dy) || changed;
      g.dist = dist;
      g.midX = midX;
      g.midY = midY;
      if (changed) this.moved();
    }
  }

  private onTouchEnd(e: TouchEvent): void {
    e.preventDefault();
    const g = this.touch;
    if (!g) return;
    const remaining = this.touchPoints(e.touches);
    if (g.kind === 'markup') {
      if (remaining.length === 0) {
        const p = this.touchPoints(e.changedTouches)[0];
        this.touch = null;
        this.deps.markup?.release(p?.x ?? 0, p?.y ?? 0);
      }
      return;
    }
    if (remaining.length === 1) {
      // One of two fingers lifted: carry on orbiting with the other, never as a tap.
      const p = remaining[0]!;
      this.touch = { kind: 'one', startX: p.x, startY: p.y, lastX: p.x, lastY: p.y, moved: true };
      return;
    }
    if (remaining.length > 1) return;
    this.touch = null;
    if (g.kind === 'one' && !g.moved) {
      this.deps.onClick(g.startX, g.startY, { ctrl: false, shift: false });
      return;
    }
    this.deps.onInteractionChange?.(false);
  }

  private endTouch(): void {
    const g = this.touch;
    this.touch = null;
    if (g?.kind === 'markup') this.deps.markup?.cancel();
    else if (g && (g.kind === 'two' || g.moved)) this.deps.onInteractionChange?.(false);
  }

  // -------------------------------------------------------------------------------------------
  // Keys

  private onKeyDown(e: KeyboardEvent): void {
    if (e.defaultPrevented || e.repeat) return;
    if (this.deps.isWalking() || this.deps.chordCaptureActive?.() === true) return;
    const target = e.target instanceof Element ? e.target : null;
    if (isTextEntry(target) || isTextEntry(this.canvas?.ownerDocument.activeElement ?? null))
      return;
    const overrides = this.deps.keyOverrides?.();
    const id = overrides ? matchKey(e, overrides) : matchKey(e);
    if (id === null) return;
    e.preventDefault();
    this.deps.runAction(id);
  }

  // -------------------------------------------------------------------------------------------
  // Hover outline: one pick in flight, at most one per 50 ms, the latest position re-evaluated
  // once the pick in flight returns.

  private hoverEnabled(): boolean {
    if (!this.deps.hover || !this.deps.onHover) return false;
    return (this.deps.hoverOutlineEnabled ?? (() => hoverOutlineSetting.get()))();
  }

  private scheduleHover(x: number, y: number): void {
    if (!this.hoverEnabled()) {
      if (this.hovered) this.clearHover();
      return;
    }
    this.hoverPos = { x, y };
    if (this.hoverInFlight) {
      this.hoverDirty = true;
      return;
    }
    const wait = HOVER_INTERVAL_MS - (this.now() - this.lastHoverAt);
    if (wait > 0) {
      this.hoverTimer ??= setTimeout(() => {
        this.hoverTimer = null;
        this.runHover();
      }, wait);
      return;
    }
    this.runHover();
  }

  private runHover(): void {
    const pos = this.hoverPos;
    const hover = this.deps.hover;
    if (!pos || !hover || this.drag || !this.hoverEnabled()) return;
    this.hoverInFlight = true;
    this.hoverDirty = false;
    this.lastHoverAt = this.now();
    const generation = this.hoverGeneration;
    void hover(pos.x, pos.y)
      .then(
        (target) => {
          if (generation !== this.hoverGeneration || this.drag) return;
          this.hovered = target !== null;
          this.deps.onHover?.(target);
        },
        () => undefined,
      )
      .finally(() => {
        this.hoverInFlight = false;
        if (this.hoverDirty && this.hoverPos) this.scheduleHover(this.hoverPos.x, this.hoverPos.y);
      });
  }

  private clearHover(): void {
    this.hoverGeneration++;
    this.hoverDirty = false;
    this.hoverPos = null;
    if (this.hoverTimer !== null) clearTimeout(this.hoverTimer);
    this.hoverTimer = null;
    if (this.hovered || this.deps.onHover) this.deps.onHover?.(null);
    this.hovered = false;
  }
}
