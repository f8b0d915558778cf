// The canvas's tools around one renderer: selection by click and rectangle, the canvas commands
// and their shortcuts, the section plane and the clip box with its grips, measuring, walking and
// the view commands. The page keeps one `CanvasTools`; each renderer start attaches a fresh set
// of ray caster, navigation, measuring tool and walk session to it, and a device loss detaches
// them again. The tool bar and the overlays read the signals here.

import { computed, effect, signal, untracked, type ReadonlySignal } from '@preact/signals';
import { hoveredId, selectedIds, selection } from '../../data/stores/selection';
import { editStore } from '../../data/edit_store';
import { postNotice } from '../../platform/features/notice/state';
import { hubValue } from '../../platform/hub_keys';
import { t } from '../../translations';
import { isTextEntry } from '../../platform/shortcuts';
import { boxCenter } from '../../viewer/camera/box';
import { Camera } from '../../viewer/camera/camera';
import { NavigationController, type NavigationMode } from '../../viewer/camera/navigation';
import { runViewCommand, type ViewCommandDeps } from '../../viewer/camera/view_commands';
import { annotationHistory } from '../../viewer/measure/history';
import { MeasureLayer } from '../../viewer/measure/canvas_layer';
import { clearMeasurementsAndMarkup, followPrecise } from '../../viewer/measure/lifecycle';
import { MeasureOverlayView } from '../../viewer/measure/overlay_view';
import type { OverlayModel } from '../../viewer/measure/overlay_model';
import { readPrecise, writePrecise } from '../../viewer/measure/precise';
import { MeasureStore } from '../../viewer/measure/store';
import { MeasureTool } from '../../viewer/measure/tool';
import { AnnotationLayer } from '../../viewer/annotations/overlay';
import { readAnnotations, type AnnotationOverlay } from '../../viewer/annotations/read';
import { MarkupOverlay } from '../../viewer/markup/overlay';
import {
  matrixProjection,
  matrixProjector,
  projectShapes,
  type ProjectedShape,
} from '../../viewer/markup/shapes';
import { MarkupStore } from '../../viewer/markup/store';
import { MarkupTool } from '../../viewer/markup/tool';
import { LabelLayer, screenProjector } from '../../viewer/labels/label_layer';
import { cutStateOf, keptByCut } from '../../viewer/section/section_aware_pick';
import { unitSystemFor } from '../../viewer/measure/units';
import { BIG_SCENE_TRIANGLES } from '../../viewer/measure/lifecycle';
import { RaycastEngine } from '../../viewer/raycast/engine';
import { clipBoxStore } from '../../viewer/section/clip_box_store';
import { clipBoxOverlay, ClipGripDrag, type Grip } from '../../viewer/section/clip_grips';
import { followClashBox } from '../../viewer/clash/overlap_box';
import { clashPivot } from '../../viewer/clash/focus_looks';
import {
  createPickPreview,
  sectionPickClick,
  sectionPickEscape,
} from '../../viewer/section/section_pick';
import { sectionStore } from '../../viewer/section/section_store';
import {
  applyClick,
  clickSelect,
  doubleClickSelect,
  type Modifiers,
} from '../../viewer/selection/click_select';
import {
  fitClipBoxToNewSelection,
  forgetReplacedFilters,
  runCanvasCommand,
  runShortcut,
  type CanvasCommandDeps,
  type CanvasCommandId,
} from '../../viewer/selection/commands';
import { installDeleteKeys, type DeleteDeps } from '../../viewer/selection/delete';
import {
  boundsRectanglePick,
  MarqueeController,
  type MarqueeDrag,
} from '../../viewer/selection/rectangle_select';
import { commandTargets } from '../../viewer/selection/targets';
import { SunStore } from '../../viewer/sun/store';
import type { ProjectionMode, ViewerRenderer } from '../../viewer/types';
import type { Vec3 } from '../../viewer/math/vec3';
import { WalkSession } from '../../viewer/walk/session';
import { sanitizeWalkSettings, updateWalkSettings, WALK_KEY } from '../../viewer/walk/settings';
import { frameOrigin } from './federation_placement';
import { pickOptions } from './frame_options';
import type { SceneChange } from './app_root';
import type { OpenModel } from './models';
import type { InputHost } from './parts';
import { startWebLabels } from './web_labels';
import {
  castOptions,
  descendantsOf,
  modelOfFile,
  routeKey,
  typeOfElement,
  worldPiecesOf,
} from './tool_deps';
import { scanSnapSets } from '../../data/pointclouds/snap_sets';

/** The tool bar's panels; one is open at a time. */
export type CanvasPanel = 'measure' | 'section' | 'walk' | 'sun' | 'settings' | 'markup';

const CLIP_OVERLAY_KEY = 'clip-box';

/** A right click on the canvas: the pointer in canvas pixels and the element under it, if any. */
export interface CanvasContextClick {
  x: number;
  y: number;
  id: number | null;
}

/** What one renderer start attached. */
interface Live {
  renderer: ViewerRenderer;
  camera: Camera;
  tool: MeasureTool;
  layer: MeasureLayer;
  labels: LabelLayer;
  markup: MarkupOverlay;
  annotations: AnnotationLayer;
  walk: WalkSession;
  grips: ClipGripDrag;
  marquee: MarqueeController;
  viewDeps: ViewCommandDeps;
  lastWalkTick: number | null;
  viewKey: string;
  size: () => { width: number; height: number };
}

export class CanvasTools {
  /** "orbit" selects by click; "marquee" selects by rectangle. */
  readonly mode = signal<NavigationMode>('orbit');
  readonly panel = signal<CanvasPanel | null>(null);
  readonly measureStore = new MeasureStore(annotationHistory);
  /** The page's sketches, in the shared markup document. */
  readonly markupStore = new MarkupStore(hubValue('markup'), annotationHistory);
  readonly sunStore = new SunStore();
  readonly precise = signal(readPrecise());
  readonly grips = signal<readonly Grip[]>([]);
  /** The DOM layer of the measuring labels; the overlay component puts it over the canvas. */
  readonly measureRoot: HTMLDivElement = document.createElement('div');
  /** The DOM layer of the element labels, over the canvas like the measuring labels. */
  readonly labelRoot: HTMLDivElement = document.createElement('div');
  /** The DOM layer of the markup shapes and notes. */
  readonly markupRoot: HTMLDivElement = document.createElement('div');
  /** The DOM layer of the model's annotation texts. */
  readonly annotationRoot: HTMLDivElement = document.createElement('div');
  /** The model tree's annotations switch. */
  readonly annotationsVisible = signal(false);
  private readonly marqueeSignal = signal<ReadonlySignal<MarqueeDrag | null> | null>(null);
  readonly marqueeDrag = computed(() => this.marqueeSignal.value?.value ?? null);
  readonly activeGrip = signal<Grip['face'] | null>(null);
  readonly projectionMode = signal<ProjectionMode>('perspective');
  readonly walking = computed(() => sanitizeWalkSettings(hubValue(WALK_KEY).value).active);
  private live: Live | null = null;
  private readonly stops: (() => void)[] = [];
  private contextHook: ((click: CanvasContextClick) => void) | null = null;

  constructor(private readonly models: () => readonly OpenModel[]) {
    this.stops.push(
      followPrecise(this.measureStore, () => this.precise.value),
      installDeleteKeys({
        markupShapeSelected: () => this.markupStore.doc.selectedId !== null,
        measurementSelected: () => this.measureStore.state.peek().selectedOwner !== null,
        // A page whose edit store takes no edits says so instead of asking.
        refuseDeleting: () => {
          if (editStore.editingAvailable) return false;
          postNotice(t('delete.unavailable'));
          return true;
        },
      }),
      effect(() => {
        void selection.value;
        const live = this.live;
        if (!live) return;
        fitClipBoxToNewSelection(this.commandDeps());
        live.tool.selectionChanged(
          selectedIds(selection.peek()).map((id) => ({
            id,
            typeName: typeOfElement(this.models(), id) ?? '',
          })),
        );
      }),
      // A new scene starts without the filters an earlier isolation replaced.
      effect(() => {
        if (this.models().length === 0) forgetReplacedFilters();
      }),
    );
  }

  /** Registers what a right click on the canvas does (the host's menu); returns the removal. */
  onContextClick(hook: (click: CanvasContextClick) => void): () => void {
    this.contextHook = hook;
    return () => {
      if (this.contextHook === hook) this.contextHook = null;
    };
  }

  get attached(): boolean {
    return this.live !== null;
  }

  /** The deletion's collaborators: the edit store deletes, and the frames leave deleted ids out. */
  readonly deleteDeps: DeleteDeps = {
    whenReady: () => this.live?.renderer.whenReady() ?? Promise.resolve(),
    descendants: (id) => descendantsOf(this.models(), id),
    deleteEntities: (ids) => void editStore.deleteEntity(ids),
    // The frame reads the edit store's deleted ids, so undo brings the elements back too.
    markDeletedInScene: () => {},
    refreshVisibility: () => {},
    requestRender: () => this.requestRender(),
  };

  private requestRenderFn: () => void = () => {};

  requestRender(): void {
    this.requestRenderFn();
  }

  commandDeps(): CanvasCommandDeps {
    return {
      scene: () => this.live?.renderer.getScene() ?? null,
      modelOfFile: (id) => modelOfFile(this.models(), id),
      section: sectionStore,
      clip: clipBoxStore,
      setNavigationMode: (mode) => {
        this.mode.value = mode;
      },
      requestRender: () => this.requestRender(),
    };
  }

  runCommand(id: CanvasCommandId): void {
    runCanvasCommand(id, this.commandDeps());
    this.requestRender();
  }

  /** A view command ("fitAll", "toggleProjection", presets); false when nothing is attached. */
  viewCommand(id: string): boolean {
    const live = this.live;
    if (!live) return false;
    const done = runViewCommand(live.viewDeps, id);
    const mode = live.camera.getProjectionMode();
    this.projectionMode.value = mode;
    live.walk.projectionChanged(mode);
    return done;
  }

  /** Switches the section plane; its panel is open while the plane is on. */
  toggleSection(): void {
    this.runCommand('section');
    const on = sectionStore.state.peek().enabled;
    if (on) this.panel.value = 'section';
    else if (this.panel.peek() === 'section') this.panel.value = null;
  }

  setMode(mode: NavigationMode): void {
    this.mode.value = mode;
  }

  /** Opens a panel, or closes it when it is the open one. Measuring and walking start with it. */
  togglePanel(panel: CanvasPanel): void {
    const open = this.panel.peek() === panel ? null : panel;
    const was = this.panel.peek();
    this.panel.value = open;
    if (was === 'measure' && open !== 'measure') this.leaveMeasuring();
    if (was === 'walk' && open !== 'walk' && this.walking.peek())
      updateWalkSettings({ active: false });
    if (was === 'markup' && open !== 'markup') this.markupStore.setEnabled(false);
    if (open === 'markup') {
      // Sketching and walking both want the left button; markup wins.
      if (this.walking.peek()) this.live?.walk.exit();
      this.markupStore.setEnabled(true);
    }
    if (open === 'measure') {
      if (!this.precise.peek()) {
        writePrecise(true);
        this.precise.value = true;
      }
      if (this.walking.peek()) this.live?.walk.exit();
      this.measureStore.start(this.measureStore.state.peek().type);
    }
    if (open === 'walk') updateWalkSettings({ active: true });
    if (open === 'section' && !sectionStore.state.peek().enabled) sectionStore.setEnabled(true);
    this.requestRender();
  }

  closePanel(): void {
    const open = this.panel.peek();
    if (open) this.togglePanel(open);
  }

  dimensionBox(): void {
    this.live?.tool.dimensionBox();
  }

  /** Measurements go with their scene: all of them when it is replaced, a removed model's own. */
  sceneChanged(change: SceneChange): void {
    if (change.kind === 'replaced') this.measureStore.sceneReplaced();
    else this.measureStore.forgetPicks((id) => id >= change.offset && id <= change.lastId);
    this.requestRender();
  }

  clearMeasurements(): void {
    clearMeasurementsAndMarkup(this.measureStore, annotationHistory, () =>
      this.markupStore.clear(),
    );
    this.requestRender();
  }

  /** The attached camera and the measuring overlay as drawn now, for saved views. */
  savedViewParts(): {
    camera: Camera;
    renderer: ViewerRenderer;
    overlay(): OverlayModel | null;
  } | null {
    const live = this.live;
    if (!live) return null;
    return { camera: live.camera, renderer: live.renderer, overlay: () => live.layer.draw() };
  }

  get walkSession(): WalkSession | null {
    return this.live?.walk ?? null;
  }

  /** Run before each frame: walking steps, the overlays follow a moved camera. True while walking
   * still moves and wants the next frame. */
  beforeFrame(now: number): boolean {
    const live = this.live;
    if (!live) return false;
    let more = false;
    if (live.walk.active) {
      const dt = live.lastWalkTick === null ? 0 : now - live.lastWalkTick;
      live.lastWalkTick = now;
      more = live.walk.tick(dt);
      if (!more) live.lastWalkTick = null;
    } else live.lastWalkTick = null;
    const key = viewKey(live.camera, live.renderer);
    if (key !== live.viewKey) {
      live.viewKey = key;
      if (live.layer.visible) live.layer.draw();
      if (live.markup.visible) live.markup.draw();
      if (live.annotations.shown) live.annotations.draw(project2(live.camera, live.size));
      live.labels.draw();
      this.grips.value = live.grips.grips();
    }
    return more;
  }

  /** Attaches the tools to a started renderer (the host's input seam); returns the detach. */
  attach(canvas: HTMLCanvasElement, renderer: ViewerRenderer, host: InputHost): () => void {
    const camera = renderer.getCamera();
    if (!(camera instanceof Camera)) return () => {};
    const requestRender = () => host.requestRender();
    this.requestRenderFn = requestRender;
    const size = () => {
      const r = canvas.getBoundingClientRect();
      return { width: r.width, height: r.height };
    };
    const scene = renderer.getScene();
    const rays = new RaycastEngine({ scene, camera, canvasSize: size });
    // The measure tool snaps to the open scans' points too.
    rays.setPointCloudProvider(() => scanSnapSets.peek());
    const picks = () => pickOptions(host.modelBounds(), scene);
    const casts = () =>
      castOptions(
        picks(),
        sectionStore.state.peek(),
        clipBoxStore.state.peek(),
        host.modelBounds(),
      );
    const visibility = () => {
      const p = picks();
      return { hiddenIds: p.hiddenIds ?? new Set<number>(), isolatedIds: p.isolatedIds ?? null };
    };
    const castPoint = (x: number, y: number) => rays.raycastScene(x, y, casts());
    const select = {
      pick: (x: number, y: number) => renderer.pick(x, y, picks()),
      pickOptions: picks,
      openProperties: () => {},
    };
    const deps = this.commandDeps();

    let layer: MeasureLayer | null = null;
    const tool = new MeasureTool({
      store: this.measureStore,
      castMagnetic: (x, y, lock, o) =>
        rays.raycastSceneMagnetic(x, y, lock, { ...casts(), snapOptions: o.snapOptions }),
      castFace: (x, y) => {
        const r = castPoint(x, y);
        if (!r) return null;
        const i = r.intersection;
        return { point: i.point, normal: i.normal, expressId: i.expressId };
      },
      visibility,
      requestFrame: (run) => void requestAnimationFrame(() => run()),
      redraw: () => layer?.draw(),
      project: (p) => layer?.project(p) ?? null,
      entityPieces: (id) => worldPiecesOf(scene.pickPieces(), id),
      entityBounds: (id) => {
        const b = scene.entityBounds([id]);
        return b ? { min: [b.min.x, b.min.y, b.min.z], max: [b.max.x, b.max.y, b.max.z] } : null;
      },
      selectionTargets: () => commandTargets(selection.peek(), deps),
      select: (hit, additive) =>
        applyClick(
          { expressId: hit.expressId, modelIndex: 0, kind: 'mesh', point: hit.point, normal: null },
          { ctrl: additive, meta: false },
          select,
        ),
      leaveOtherTools: () => {
        if (this.walking.peek()) updateWalkSettings({ active: false });
        this.mode.value = 'orbit';
        if (this.panel.peek() === 'measure') this.panel.value = null;
      },
      pickShapes: () => layer?.pickShapes ?? [],
    });
    const view = new MeasureOverlayView(
      this.measureRoot,
      (key, overlay) => renderer.setLineOverlay(key, overlay),
      this.measureStore,
      requestRender,
    );
    layer = new MeasureLayer({
      store: this.measureStore,
      tool,
      view,
      camera,
      size,
      unitSystem: () => unitSystemFor(this.models()[0]?.store?.lengthUnitScale ?? 1),
    });

    let solidSets: ReturnType<typeof visibility> | null = null;
    const walk = new WalkSession({
      camera,
      cast: rays.worldRayCaster(casts),
      typeOf: (id) => typeOfElement(this.models(), id),
      solid: (id) => {
        // Asked per element while one step is worked out: the sets are taken once per task.
        if (solidSets === null) {
          solidSets = visibility();
          queueMicrotask(() => (solidSets = null));
        }
        const { hiddenIds, isolatedIds } = solidSets;
        return !hiddenIds.has(id) && (isolatedIds === null || isolatedIds.has(id));
      },
      scene,
      sceneBounds: () => host.modelBounds(),
      requestRender,
      onEnter: () => {
        tool.leave();
        if (this.panel.peek() === 'measure') this.panel.value = 'walk';
      },
      entityIds: () => scene.entityIds(),
    });

    const grips = new ClipGripDrag({
      store: clipBoxStore,
      camera,
      viewport: size,
      requestRender,
    });
    const markupTool = new MarkupTool({
      store: this.markupStore,
      camera,
      size,
      surfacePoint: (x, y) => castPoint(x, y)?.intersection.point ?? null,
      changed: requestRender,
    });
    const annotationLayer = new AnnotationLayer(this.annotationRoot, (key, overlay) =>
      renderer.setLineOverlay(key, overlay),
    );
    const markupOverlay = new MarkupOverlay(this.markupRoot, {
      store: this.markupStore,
      projector: () => {
        const { width, height } = size();
        return matrixProjection(
          camera.getRelativeViewProjection(),
          camera.getPosition(),
          width,
          height,
        );
      },
      changed: requestRender,
    });
    const marquee = new MarqueeController({
      pickRectangle: (rect, o) => {
        if (renderer.pickRectangle) return renderer.pickRectangle(rect, o);
        const { width, height } = size();
        return boundsRectanglePick(scene, camera, width, height)(rect, o);
      },
      pickOptions: picks,
      scene: () => scene,
      camera: () => camera,
      viewport: size,
    });
    this.marqueeSignal.value = marquee.drag;

    const viewDeps: ViewCommandDeps = {
      camera,
      modelBounds: () => host.modelBounds(),
      selectionBounds: () => {
        const ids = commandTargets(selection.peek(), deps);
        return ids.length > 0 ? scene.entityBounds(ids) : null;
      },
      fitToView: () => renderer.fitToView(),
      endWalking: () => walk.exit(),
      requestRender,
    };

    const preview = createPickPreview({
      requestFrame: (run) => void requestAnimationFrame(() => run()),
      snapPoint: (x, y) => castPoint(x, y)?.intersection.point ?? null,
      show: () => requestRender(),
    });

    const click = (x: number, y: number, mods: { ctrl: boolean; shift: boolean }): void => {
      if (sectionStore.state.peek().pickMode !== null) {
        sectionPickClick(
          {
            store: sectionStore,
            castRay: (px, py) => {
              const r = castPoint(px, py);
              return r ? { ...r.intersection } : null;
            },
            cameraPosition: () => camera.getPosition(),
            modelBounds: () => host.modelBounds(),
            requestRender,
          },
          x,
          y,
        );
        return;
      }
      if (this.measuring() && tool.click(x, y, mods.shift, mods.ctrl)) return;
      void clickSelect(select, x, y, { ...mods, meta: false }).then(requestRender);
    };

    let marqueeMods: Modifiers = { ctrl: false, meta: false, shift: false };
    let sketching = false;
    const nav = new NavigationController({
      camera,
      requestRender,
      canvasSize: size,
      // A cold cache on a big scene would stall the press; the pivot then falls back.
      pickSurface: (x, y) =>
        !rays.isCacheWarm() && scene.triangleCount() > BIG_SCENE_TRIANGLES
          ? null
          : (castPoint(x, y)?.intersection.point ?? null),
      focusPivot: () => clashPivot.peek(),
      selectionCenter: () => {
        const b = viewDeps.selectionBounds();
        return b ? boxCenter(b) : null;
      },
      modelBounds: () => host.modelBounds(),
      onClick: click,
      onDoubleClick: (x, y) => void doubleClickSelect(select, x, y).then(requestRender),
      onContextClick: (x, y) => {
        const hook = this.contextHook;
        if (!hook) return;
        void renderer.pick(x, y, picks()).then((hit) => hook({ x, y, id: hit?.expressId ?? null }));
      },
      runAction: (id) => {
        if (runShortcut(id, this.commandDeps())) requestRender();
        else this.viewCommand(id);
      },
      isWalking: () => walk.active,
      measureActive: () => this.measuring(),
      finishMeasure: () => void tool.contextMenu(),
      hover: async (x, y) => {
        const hit = await renderer.pick(x, y, picks());
        return hit ? { id: hit.expressId, modelIndex: hit.modelIndex } : null;
      },
      onHover: (target) => {
        hoveredId.value = target?.id ?? null;
      },
      navigationMode: () => this.mode.peek(),
      marquee: {
        press: (x, y, info) => {
          marqueeMods = { ctrl: info.ctrl, meta: false, shift: info.shift };
          marquee.press(x, y);
          return true;
        },
        move: (x, y) => marquee.move(x, y),
        release: (x, y) => {
          void marquee.release(x, y, marqueeMods).then((r) => {
            if (r.kind === 'click') click(r.x, r.y, marqueeMods);
            requestRender();
          });
        },
        cancel: () => marquee.cancel(),
      },
      // The clip box's grips take a left press on them before the camera does, then markup.
      markup: {
        press: (x, y, info) => {
          const took = grips.press(x, y, info.button);
          if (took) {
            this.activeGrip.value = grips.active.peek();
            sketching = false;
            return true;
          }
          sketching = info.button === 0 && markupTool.press(x, y);
          return sketching;
        },
        move: (x, y) => {
          if (sketching) return markupTool.move(x, y);
          grips.move(x, y);
          this.grips.value = grips.grips();
        },
        release: (x, y) => {
          if (sketching) {
            sketching = false;
            return markupTool.release(x, y);
          }
          grips.release();
          this.activeGrip.value = null;
        },
        cancel: () => {
          if (sketching) {
            sketching = false;
            return markupTool.cancel();
          }
          grips.release();
          this.activeGrip.value = null;
        },
        isDrawing: () => markupTool.isDrawing(),
        doubleClick: (x, y) => markupTool.doubleClick(x, y),
      },
    });
    nav.attach(canvas);

    // Pointer moves feed the measuring preview, the section pick preview and the walk's look.
    const local = (e: MouseEvent) => {
      const r = canvas.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const onMove = (e: MouseEvent): void => {
      const { x, y } = local(e);
      if (walk.pointerMove(x, y)) return;
      if (this.measuring()) tool.pointerMove(x, y, e.shiftKey);
      if (sectionStore.state.peek().pickMode !== null) preview.move(x, y);
    };
    const onDown = (e: MouseEvent): void => {
      if (!walk.active) return;
      const { x, y } = local(e);
      walk.pointerDown(x, y);
    };
    const onUp = (): void => walk.pointerUp();
    const onLeave = (): void => {
      tool.pointerLeave();
      walk.pointerUp();
    };
    // Capture on the window: the tools see a key before the navigation and the page's Delete and
    // Escape handling, and a key a tool used is marked handled for them.
    const win = canvas.ownerDocument.defaultView ?? window;
    const onKey = (e: KeyboardEvent): void => {
      if (e.defaultPrevented || isTextEntry(e.target)) return;
      const used = routeKey(e, {
        closeDialog: () => {
          if (this.panel.peek() !== 'settings') return false;
          this.closePanel();
          return true;
        },
        walk: (k) => walk.keyDown(k),
        sectionEscape: () => sectionPickEscape(sectionStore),
        measure: (k) => (this.measuring() ? tool.keyDown(k) : false),
        markup: (k) => {
          if (!this.markupStore.doc.enabled) return false;
          const ctrl = k.ctrlKey || k.metaKey;
          const letter = k.code?.startsWith('Key')
            ? k.code.slice(3).toLowerCase()
            : k.key.toLowerCase();
          if (ctrl && (letter === 'z' || letter === 'y')) {
            if (letter === 'y' || k.shiftKey) annotationHistory.redo();
            else annotationHistory.undo();
            return true;
          }
          const used = markupTool.key(k.key);
          // The last Escape leaves markup, as it leaves the other tools.
          if (!used && k.key === 'Escape' && this.panel.peek() === 'markup') {
            this.closePanel();
            return true;
          }
          return used;
        },
        leaveMarquee: () => {
          if (this.mode.peek() !== 'marquee') return false;
          this.mode.value = 'orbit';
          return true;
        },
      });
      if (!used) return;
      e.preventDefault();
      requestRender();
    };
    const onKeyUp = (e: KeyboardEvent): void => {
      if (walk.keyUp(e)) requestRender();
    };
    const onBlur = (): void => walk.blur();
    canvas.addEventListener('mousemove', onMove);
    canvas.addEventListener('mousedown', onDown);
    win.addEventListener('mouseup', onUp);
    canvas.addEventListener('mouseleave', onLeave);
    win.addEventListener('keydown', onKey, { capture: true });
    win.addEventListener('keyup', onKeyUp, { capture: true });
    win.addEventListener('blur', onBlur);

    const stopLayer = layer.follow();
    const labels = new LabelLayer(this.labelRoot, {
      size,
      eye: () => camera.getPosition(),
      project: (p, w, h) => camera.projectToScreen(p, w, h),
      projector: (w, h) =>
        screenProjector(camera.getRelativeViewProjection(), camera.getPosition(), w, h),
      cut: (() => {
        // One cut per draw: the stores are read once, not once per label.
        let cut: ReturnType<typeof cutStateOf> | null = null;
        return (p) => {
          if (cut === null) {
            cut = cutStateOf(
              sectionStore.state.peek(),
              clipBoxStore.state.peek(),
              host.modelBounds(),
            );
            queueMicrotask(() => (cut = null));
          }
          return !keptByCut(p, cut);
        };
      })(),
    });
    const stopLabels = startWebLabels({ layer: labels, scene: () => scene, requestRender });
    const stopWalk = walk.follow(() => hubValue(WALK_KEY).value);
    // The annotations are read again when the switch turns on or the models change.
    const stopAnnotations = effect(() => {
      const on = this.annotationsVisible.value;
      const models = this.models();
      untracked(() => {
        annotationLayer.set(on ? annotationsOf(models) : null);
        if (on) annotationLayer.draw(project2(camera, size));
      });
      requestRender();
    });
    // The markup document changes here, in another view, or by undo: draw it again at once.
    const stopMarkup = effect(() => {
      void hubValue('markup').value;
      untracked(() => {
        this.markupStore.observe();
        markupOverlay.draw();
        const on = this.markupStore.doc.enabled;
        const open = this.panel.peek();
        if (on && open !== 'markup' && open !== 'settings') this.panel.value = 'markup';
        if (!on && open === 'markup') this.panel.value = null;
      });
      requestRender();
    });
    const stopClip = effect(() => {
      const clip = clipBoxStore.state.value;
      const box = clip.enabled ? clipBoxStore.box() : null;
      renderer.setLineOverlay(CLIP_OVERLAY_KEY, box ? clipBoxOverlay(box) : null);
      this.grips.value = grips.grips();
      requestRender();
    });
    const stopClashBox = followClashBox({
      setLineOverlay: (key, overlay) => renderer.setLineOverlay(key, overlay),
      requestRender,
    });
    // Walking follows the shared setting; the panel opens and closes with it.
    const stopWalkPanel = effect(() => {
      const on = this.walking.value;
      const open = this.panel.peek();
      if (on && open !== 'walk') this.panel.value = 'walk';
      if (!on && open === 'walk') this.panel.value = null;
      requestRender();
    });

    this.projectionMode.value = camera.getProjectionMode();
    this.live = {
      renderer,
      camera,
      tool,
      layer,
      labels,
      markup: markupOverlay,
      annotations: annotationLayer,
      walk,
      grips,
      marquee,
      viewDeps,
      lastWalkTick: null,
      viewKey: '',
      size,
    };
    return () => {
      stopLayer();
      stopLabels();
      stopWalk();
      stopMarkup();
      stopAnnotations();
      annotationLayer.set(null);
      markupOverlay.clear();
      stopClip();
      stopClashBox();
      stopWalkPanel();
      canvas.removeEventListener('mousemove', onMove);
      canvas.removeEventListener('mousedown', onDown);
      win.removeEventListener('mouseup', onUp);
      canvas.removeEventListener('mouseleave', onLeave);
      win.removeEventListener('keydown', onKey, { capture: true });
      win.removeEventListener('keyup', onKeyUp, { capture: true });
      win.removeEventListener('blur', onBlur);
      nav.detach();
      tool.leave();
      view.clear();
      rays.dispose();
      this.marqueeSignal.value = null;
      this.grips.value = [];
      if (this.live?.renderer === renderer) this.live = null;
      this.requestRenderFn = () => {};
    };
  }

  /** The sketches as on screen now (a snapshot paints them). */
  markupShapes(): ProjectedShape[] {
    const live = this.live;
    if (!live) return [];
    const { width, height } = live.size();
    return projectShapes(
      this.markupStore.doc.items,
      matrixProjector(
        live.camera.getRelativeViewProjection(),
        live.camera.getPosition(),
        width,
        height,
      ),
    );
  }

  toggleAnnotations(): void {
    this.annotationsVisible.value = !this.annotationsVisible.peek();
  }

  private leaveMeasuring(): void {
    if (this.live) return this.live.tool.leave();
    this.measureStore.setSelecting(false);
    this.measureStore.stop();
  }

  private measuring(): boolean {
    const s = this.measureStore.state.peek();
    return s.active || s.selecting;
  }

  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
    this.sunStore.pause();
  }
}

/** What the overlays depend on of the view: a change means they are drawn again. */
function viewKey(camera: Camera, renderer: ViewerRenderer): string {
  const p = camera.getPosition();
  const t = camera.getTarget();
  const u = camera.getUp();
  const parent = renderer.getScene();
  return [
    ...p,
    ...t,
    ...u,
    camera.getFOV(),
    camera.getAspect(),
    camera.getOrthoSize(),
    camera.getProjectionMode(),
    parent.pickGeometryRevision,
  ].join();
}

/** A projector of world points to canvas pixels for the camera as it is now. */
function project2(
  camera: Camera,
  size: () => { width: number; height: number },
): (p: Vec3) => readonly [number, number] | null {
  const { width, height } = size();
  return (p) => {
    const s = camera.projectToScreen(p, width, height);
    return s ? [s.x, s.y] : null;
  };
}

/** The IfcAnnotation curves and texts of every STEP model with a frame; none when unreadable. */
export function annotationsOf(models: readonly OpenModel[]): AnnotationOverlay {
  const all: AnnotationOverlay = { lines: [], texts: [] };
  for (const m of models) {
    const records = m.format === 'step' ? (m.store?.modelStore?.() ?? null) : null;
    if (!records || !m.coordinateInfo) continue;
    try {
      const one = readAnnotations(records, {
        scale: m.store?.lengthUnitScale ?? 1,
        origin: frameOrigin(m.coordinateInfo),
      });
      all.lines.push(...one.lines);
      all.texts.push(...one.texts);
    } catch (err) {
      console.warn('[annotations] could not read the annotations of', m.name, err);
    }
  }
  return all;
}
