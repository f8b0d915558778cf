// The viewer canvas's engine room: starts the renderer on a canvas (or falls back to the native
// viewer when the desktop's web view has no WebGPU), rebuilds it after a device loss, keeps the
// out-of-memory flag, lets loads wait for it, and draws frames on demand.

import { FpsMeter, type FpsReading } from './fps_meter';
import { signal } from '@preact/signals';
import { errorText, hasBridge, invoke } from '../../platform/ipc';
import type { Box3, CoordinateInfo, RenderOptions, ViewerRenderer } from '../../viewer/types';
import { loadGeometry, type GeometryLoadResult, type LoadFileOptions } from './geometry_load';
import type { DetailLevel, ViewerParts } from './parts';
import { Camera, type PresetView } from '../../viewer/camera/camera';
import { showPresetView } from '../../viewer/camera/view_commands';

export const RENDERER_WAIT_MS = 15_000;
export const SPATIAL_CELL_METRES = 32;

declare global {
  interface Window {
    /** False turns the compact GPU geometry (spatial chunks, quantised vertices) off. */
    __QUOVIX_COMPACT_GPU?: boolean;
  }
}

/** How the start ended: drawing, handed to the native viewer, or failed with a message. */
export type StartOutcome =
  { kind: 'ready' } | { kind: 'switched' } | { kind: 'failed'; message: string };

// The switch restarts the program; it is asked for at most once per page, and once accepted a
// later start failure waits for the restart as well.
let switchRequested = false;
let switchAccepted = false;

/** Forgets that the switch was asked for (tests). */
export function resetSwitchRequest(): void {
  switchRequested = false;
  switchAccepted = false;
}

/** Resolves once the page is shown and has the focus. The desktop loads "main" hidden while its
 * licence window is open; restarting into the native viewer then would skip the licence. */
function whenShown(): Promise<void> {
  const shown = (): boolean => document.visibilityState !== 'hidden' && document.hasFocus();
  if (shown()) return Promise.resolve();
  return new Promise((resolve) => {
    const onChange = (): void => {
      if (!shown()) return;
      document.removeEventListener('visibilitychange', onChange);
      window.removeEventListener('focus', onChange);
      resolve();
    };
    document.addEventListener('visibilitychange', onChange);
    window.addEventListener('focus', onChange);
  });
}

/** Inside the desktop shell in web viewer mode, hands over to the native viewer. True when the
 * switch was asked for and accepted. */
async function switchToNative(): Promise<boolean> {
  if (switchAccepted) return true;
  if (!hasBridge() || switchRequested) return false;
  let mode: unknown = null;
  try {
    const settings = await invoke('renderer_settings_get');
    mode =
      settings !== null && typeof settings === 'object'
        ? (settings as { mode?: unknown }).mode
        : null;
  } catch (err) {
    console.warn('[IfcCanvas] renderer settings unavailable:', errorText(err));
    return false;
  }
  if (mode !== 'webview2') return false;
  switchRequested = true;
  await whenShown();
  try {
    await invoke('renderer_switch_to_native', { paths: [] });
    switchAccepted = true;
    return true;
  } catch (err) {
    console.warn('Auto-switch to native renderer failed:', errorText(err));
    return false;
  }
}

export type FrameOptionsSource = () => RenderOptions;

export interface CanvasHostOptions {
  parts: ViewerParts;
  detail?: () => DetailLevel;
  calmColors?: () => boolean;
  frameOptions?: FrameOptionsSource;
  /** Runs before each frame; true asks for the next frame as well (walking). */
  beforeFrame?: (now: number) => boolean;
  /** Called after a rebuild that followed a device loss: the models' geometry must be reloaded. */
  onRebuilt?: () => void;
  onProgress?: (percent: number, triangles: number) => void;
  onGeometryComplete?: (
    modelIndex: number,
    info: CoordinateInfo,
    result: GeometryLoadResult,
  ) => void;
}

export class CanvasHost {
  readonly gpuReady = signal(false);
  /** The message of the WebGPU error card, shown as text; null while there is none. */
  readonly startError = signal<string | null>(null);
  readonly rebuilds = signal(0);
  /** The camera's azimuth and elevation in degrees, for the orientation cube. */
  readonly cameraRotation = signal({ azimuth: 0, elevation: 0 });
  /** The frame rate of the frames drawn, for the status line. */
  readonly fps = signal<FpsReading>({ fps: null, state: 'idle' });
  private readonly fpsMeter = new FpsMeter();
  private fpsTimer: ReturnType<typeof setTimeout> | null = null;
  private renderer: ViewerRenderer | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private outOfMemory = false;
  private waiters: ((r: ViewerRenderer | null) => void)[] = [];
  private unsubscribe: (() => void)[] = [];
  private frame: number | null = null;
  private destroyed = false;
  private lastSize: [number, number, number] | null = null;

  constructor(private readonly options: CanvasHostOptions) {}

  get current(): ViewerRenderer | null {
    return this.renderer;
  }

  get isOutOfMemory(): boolean {
    return this.outOfMemory;
  }

  /** Starts (or, after a device loss, restarts) the renderer on the canvas. */
  async start(canvas: HTMLCanvasElement): Promise<StartOutcome> {
    this.canvas = canvas;
    let renderer: ViewerRenderer;
    try {
      renderer = this.options.parts.createRenderer(canvas);
      await renderer.init();
    } catch (err) {
      return this.failStart(err);
    }
    if (this.destroyed) {
      renderer.destroy();
      return { kind: 'failed', message: 'destroyed' };
    }
    this.renderer = renderer;

    if (window.__QUOVIX_COMPACT_GPU !== false) {
      renderer.setSpatialChunking({ cellSize: SPATIAL_CELL_METRES });
      const quantized = renderer.enableQuantizedBatches();
      console.info(
        `[mem] compact GPU geometry: ${SPATIAL_CELL_METRES} m chunks, quantized vertices ${quantized ? 'on' : 'UNAVAILABLE (pipeline probe failed)'}`,
      );
    }

    this.unsubscribe.push(renderer.onDeviceLost((reason) => this.onDeviceLost(renderer, reason)));
    if (renderer.onUncapturedError)
      this.unsubscribe.push(
        renderer.onUncapturedError((error) => {
          if (error.kind !== 'out-of-memory' || this.outOfMemory) return;
          this.outOfMemory = true;
          console.warn(`[mem] WebGPU out of memory: ${error.message.split('\n')[0]}`);
        }),
      );
    if (this.options.parts.attachInput)
      this.unsubscribe.push(
        this.options.parts.attachInput(canvas, renderer, {
          requestRender: () => this.invalidate(),
          modelBounds: () => renderer.getModelBounds(),
        }),
      );
    this.lastSize = null;
    this.resizeToParent();

    const waiting = this.waiters;
    this.waiters = [];
    for (const w of waiting) w(renderer);
    this.gpuReady.value = true;
    this.startError.value = null;
    this.drawNow();
    return { kind: 'ready' };
  }

  private async failStart(err: unknown): Promise<StartOutcome> {
    const message = errorText(err);
    console.warn('WebGPU init failed:', message);
    if (await switchToNative()) return { kind: 'switched' };
    this.startError.value = message;
    return { kind: 'failed', message };
  }

  private onDeviceLost(lost: ViewerRenderer, reason: string): void {
    if (this.destroyed || this.renderer !== lost) return;
    console.warn('[IfcCanvas] GPU device lost, rebuilding renderer:', reason);
    this.gpuReady.value = false;
    this.detach();
    // The lost renderer still holds its reference images: the new one gets them.
    const references = lost.referenceImages?.() ?? new Map<string, never>();
    lost.destroy();
    this.renderer = null;
    this.rebuilds.value++;
    const canvas = this.canvas;
    if (!canvas) return;
    void this.start(canvas).then((outcome) => {
      if (outcome.kind !== 'ready') return;
      for (const [key, image] of references) this.renderer?.setReferenceImage?.(key, image);
      this.options.onRebuilt?.();
    });
  }

  private detach(): void {
    for (const u of this.unsubscribe.splice(0)) u();
  }

  /** The renderer once it is ready; null when it did not come within the wait. */
  waitForRenderer(timeoutMs = RENDERER_WAIT_MS): Promise<ViewerRenderer | null> {
    if (this.renderer && this.gpuReady.peek()) return Promise.resolve(this.renderer);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== done);
        resolve(null);
      }, timeoutMs);
      const done = (r: ViewerRenderer | null): void => {
        clearTimeout(timer);
        resolve(r);
      };
      this.waiters.push(done);
    });
  }

  /** Sizes the renderer to the canvas's parent and draws; `force` also when the size is the
   * last one (after a capture drew at another size). */
  resizeToParent(force = false): void {
    if (force) this.lastSize = null;
    const parent = this.canvas?.parentElement;
    if (!parent || !this.renderer) return;
    const rect = parent.getBoundingClientRect();
    const size: [number, number, number] = [
      Math.max(1, Math.round(rect.width)),
      Math.max(1, Math.round(rect.height)),
      window.devicePixelRatio || 1,
    ];
    const last = this.lastSize;
    if (last && last[0] === size[0] && last[1] === size[1] && last[2] === size[2]) return;
    this.lastSize = size;
    this.renderer.resize(size[0], size[1], size[2]);
    this.renderer.getCamera().setAspect(size[0] / size[1]);
    this.invalidate();
  }

  // The reading at most four times a second, and once more when the frames stop.
  private publishFps(): void {
    if (this.fpsTimer !== null || this.destroyed) return;
    this.fpsTimer = setTimeout(() => {
      this.fpsTimer = null;
      const reading = this.fpsMeter.read(performance.now());
      const shown = this.fps.peek();
      if (reading.fps !== shown.fps || reading.state !== shown.state) this.fps.value = reading;
      if (reading.state !== 'idle') this.publishFps();
    }, 250);
  }

  /** Asks for a frame at the next animation frame. */
  invalidate(): void {
    if (this.frame !== null || this.destroyed) return;
    this.frame = requestAnimationFrame((now) => {
      this.frame = null;
      this.drawFrame(now);
    });
  }

  private drawNow(): void {
    this.drawFrame(performance.now());
  }

  private drawFrame(now: number): void {
    const r = this.renderer;
    if (!r || !this.gpuReady.peek()) return;
    const camera = r.getCamera();
    let animating = camera.update(now);
    if (this.options.beforeFrame?.(now) === true) animating = true;
    try {
      r.render(this.options.frameOptions?.() ?? {});
    } catch (err) {
      console.warn('[IfcCanvas] render failed:', errorText(err));
    }
    this.fpsMeter.frame(now);
    this.publishFps();
    if (camera instanceof Camera) {
      const rot = camera.getRotation();
      const last = this.cameraRotation.peek();
      if (rot.azimuth !== last.azimuth || rot.elevation !== last.elevation)
        this.cameraRotation.value = rot;
    }
    if (animating) this.invalidate();
  }

  /** Loads a model's geometry; a load that finds no renderer in time does nothing. */
  async loadFile(
    bytes: ArrayBuffer | null,
    startPercent: number,
    options: LoadFileOptions,
  ): Promise<GeometryLoadResult | null> {
    const renderer = await this.waitForRenderer();
    if (!renderer) return null;
    const modelIndex = options.modelIndex ?? 0;
    const result = await loadGeometry(
      {
        renderer,
        parts: this.options.parts,
        desktop: hasBridge(),
        detail: this.options.detail?.() ?? 'medium',
        calmColors: this.options.calmColors?.() ?? false,
        outOfMemory: () => this.outOfMemory,
        onProgress: (percent, triangles) => {
          this.options.onProgress?.(percent, triangles);
          this.invalidate();
        },
        onComplete: (info, result) => {
          this.options.onGeometryComplete?.(modelIndex, info, result);
          this.fitCameraView();
        },
      },
      bytes,
      startPercent,
      options,
    );
    this.invalidate();
    return result;
  }

  clearScene(): void {
    this.renderer?.clearScene();
    this.invalidate();
  }

  removeEntities(ids: Iterable<number>): void {
    this.renderer?.removeMeshesForEntities(ids);
    this.invalidate();
  }

  modelBounds(): Box3 | null {
    return this.renderer?.getModelBounds() ?? null;
  }

  fitCameraView(): void {
    const r = this.renderer;
    if (!r) return;
    const bounds = r.getModelBounds();
    r.getCamera().setSceneBounds(bounds);
    if (bounds) r.getCamera().frameBounds(bounds);
    else r.fitToView();
    this.invalidate();
  }

  /** One of the six preset views (the orientation cube's faces). */
  presetView(view: PresetView): void {
    const r = this.renderer;
    const camera = r?.getCamera();
    if (!r || !(camera instanceof Camera)) return;
    showPresetView(
      {
        camera,
        modelBounds: () => r.getModelBounds(),
        selectionBounds: () => null,
        fitToView: () => r.fitToView(),
        requestRender: () => this.invalidate(),
      },
      view,
    );
  }

  sceneGpuBytes(): number {
    return this.renderer?.gpuBytes() ?? 0;
  }

  /** The canvas's size in device pixels. */
  viewportPixels(): { width: number; height: number } {
    const c = this.canvas;
    const dpr = window.devicePixelRatio || 1;
    const rect = c?.getBoundingClientRect();
    return {
      width: Math.max(1, Math.round((rect?.width ?? 1) * dpr)),
      height: Math.max(1, Math.round((rect?.height ?? 1) * dpr)),
    };
  }

  destroy(): void {
    this.destroyed = true;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    if (this.fpsTimer !== null) clearTimeout(this.fpsTimer);
    this.fpsTimer = null;
    this.detach();
    this.renderer?.destroy();
    this.renderer = null;
    this.gpuReady.value = false;
    for (const w of this.waiters.splice(0)) w(null);
  }
}
